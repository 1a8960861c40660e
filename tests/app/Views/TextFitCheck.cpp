/*
 * Finds painted texts a reader cannot read in full, and checks where the focus stands after a
 * sheet has closed. Each painted text is first held against the visible controls it might run
 * under. If it was shortened, its whole text is then fetched from the widget that painted it and
 * compared with the tool tip that a hover brings up. The focus check stands apart and looks only
 * at the application's focus widget. Both give a list of findings, empty when nothing was found.
 */
#include "TextFitCheck.h"

#include "PaintedText.h"

#include "Shell/SidebarView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QHelpEvent>
#include <QLineEdit>
#include <QToolTip>

namespace obrel::test {

namespace textfit {

// The single character U+2026; three full stops in a row are not taken for a shortening.
constexpr QChar ellipsis(0x2026);
// A glyph box reaching this far into a control runs under it.
constexpr qreal underControlSlack = 2.0;

// A tool tip cut with "…" still holds this much of a very long text.
constexpr qsizetype leastOfCutToolTip = 400;

// The whole text a shortened painting stands for.
struct Source {
    // `found` tells a widget whose text is empty from a widget whose text cannot be looked up.
    QString text;
    bool found = false;
};

// Looks the text up by the kind of widget that painted it; for any other kind the result has
// `found` unset, and the caller skips the text.
Source sourceOf(const PaintedText &painted, QWidget *surface)
{
    QWidget *widget = painted.widget;
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        return {label->text(), true};
    }
    // An editable box is left out because its text is painted by the line edit inside it.
    if (auto *box = qobject_cast<QComboBox *>(widget); box && !box->isEditable()) {
        return {box->currentText(), true};
    }
    // Item views paint on their viewport, so the painting widget is the viewport and its parent is
    // the view. indexAt expects viewport coordinates, hence the mapping from the surface.
    if (auto *view = widget ? qobject_cast<QAbstractItemView *>(widget->parentWidget()) : nullptr;
        view && view->viewport() == widget) {
        const QPoint at = widget->mapFrom(surface, painted.rect.center().toPoint());
        const QModelIndex index = view->indexAt(at);
        if (index.isValid()) {
            return {index.data(Qt::DisplayRole).toString(), true};
        }
    }
    return {};
}

// The text of the tool tip that appears when a reader hovers over `painted`.
QString toolTipAppearing(const PaintedText &painted, QWidget *surface)
{
    // The widget must not be null; the audit skips such texts before it gets here.
    QWidget *widget = painted.widget;
    const QPoint at = widget->mapFrom(surface, painted.rect.center().toPoint());
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    // sendEvent returns only after the widget has handled the event, so a tip shown in answer can
    // be read at once, without the usual hover delay.
    QApplication::sendEvent(widget, &help);
    const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return tip;
}

// Whether `tip` reads `whole`: all of it, or a very long text's beginning
// up to a "…". Spaces and line breaks aside: a tip breaks its lines where
// it must, and a cell shows a note's lines on one.
bool readsWhole(const QString &tip, const QString &whole)
{
    const auto letters = [](QString text) {
        text.removeIf([](QChar c) { return c.isSpace(); });
        return text;
    };
    const QString read = letters(tip);
    const QString wanted = letters(whole);
    // Contained is enough, so a tip may say more than the text, such as a title above it.
    if (read.contains(wanted)) {
        return true;
    }
    // A tip of 450 characters without spaces, the last a "…", passes if its first 449 begin the
    // whole text. At 400 or fewer the cut tip is rejected.
    return read.endsWith(ellipsis) && read.size() > leastOfCutToolTip && wanted.startsWith(read.chopped(1));
}

// Shortened with "…" at its end, or inside the quotes around a name
// ("Notes for “longkeyword…”").
bool shortened(const QString &shown)
{
    return shown.endsWith(ellipsis) || shown.contains(QString(ellipsis) + QChar(0x201D));
}

bool isControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QLineEdit *>(widget);
}

bool related(const QWidget *a, const QWidget *b)
{
    // isAncestorOf is false for a widget and itself, so equality is tested apart. A control may
    // thus lie over its own text, its parent's or its child's.
    return a == b || a->isAncestorOf(b) || b->isAncestorOf(a);
}

} // namespace textfit

QList<ViewFinding> auditShortenedTexts(QWidget *surface)
{
    return auditShortenedTexts(surface, readPaintedTexts(surface));
}

QList<ViewFinding> auditShortenedTexts(QWidget *surface, const QList<PaintedText> &texts)
{
    using namespace textfit;
    QList<ViewFinding> findings;
    const auto describe = [](const PaintedText &painted) {
        const QString text = painted.text.simplified();
        return QStringLiteral("\"%1\" painted by %2")
            .arg(text.size() > 40 ? text.left(37) + QStringLiteral("...") : text,
                 painted.widget ? describeWidget(painted.widget) : QStringLiteral("?"));
    };
    // Collected once for all texts. Dialogs that belong to the surface are windows of their own,
    // and their controls are left out.
    QList<QWidget *> controls;
    for (QWidget *widget : surface->findChildren<QWidget *>()) {
        if (isControl(widget) && widget->isVisible() && widget->window() == surface) {
            controls.append(widget);
        }
    }
    for (const PaintedText &painted : texts) {
        if (!painted.widget || painted.text.trimmed().isEmpty()) {
            continue;
        }
        const QString shown = painted.text.simplified();
        // Glyphs under a control they do not belong to.
        const QRectF seen = QRectF(painted.visible.boundingRect()).adjusted(0, 0, 1, 1) & painted.rect;
        for (QWidget *control : std::as_const(controls)) {
            if (related(control, painted.widget)) {
                continue;
            }
            // What shows of the control: a control scrolled out of its
            // view lies under nothing.
            QRect shownArea(control->mapTo(surface, QPoint(0, 0)), control->size());
            // Cuts the control to each parent up to the surface. A button at y 300 in a viewport
            // 200 high is left with an empty area and overlaps nothing.
            for (const QWidget *p = control->parentWidget(); p && p != surface; p = p->parentWidget()) {
                shownArea &= QRect(p->mapTo(surface, QPoint(0, 0)), p->size());
            }
            const QRectF area(shownArea);
            const QRectF under = area & seen;
            // Both directions must exceed the slack, so boxes that merely graze along one edge are
            // not reported.
            if (under.width() > underControlSlack && under.height() > underControlSlack) {
                findings.append({ViewFinding::Kind::overlap, describe(painted),
                                 QStringLiteral("runs %1 px under %2")
                                     .arg(std::lround(under.width()))
                                     .arg(describeWidget(control))});
            }
        }
        if (!shortened(shown)) {
            continue;
        }
        const Source source = sourceOf(painted, surface);
        const QString whole = source.text.simplified();
        // Passed over are texts with no known source, texts whose own wording ends in "…", as many
        // menu and button labels do, and texts shown whole.
        if (!source.found || whole.endsWith(ellipsis) || whole == shown) {
            continue;
        }
        if (const QString tip = toolTipAppearing(painted, surface); !readsWhole(tip, whole)) {
            findings.append({ViewFinding::Kind::cutText, describe(painted),
                             QStringLiteral("shortened with \"…\" and the tool tip that appears over it reads "
                                            "\"%1\", not the whole text")
                                 .arg(tip.simplified().left(40))});
        }
        // A label should be cut between words. "Calm deep work" shown as "Calm de…" keeps "Calm
        // de", and the next character is a letter, so the cut lies inside a word and "Calm" is
        // named as the last whole one. A text kept without a space is exempt, as it has no earlier
        // word to end on.
        const QString kept = shown.chopped(1);
        if (qobject_cast<QLabel *>(painted.widget.data()) && !kept.isEmpty() && whole.startsWith(kept)
            && kept.size() < whole.size() && kept.back().isLetterOrNumber() && whole.at(kept.size()).isLetterOrNumber()
            && kept.contains(u' ')) {
            findings.append({ViewFinding::Kind::cutText, describe(painted),
                             QStringLiteral("shortened inside a word, past the end of \"%1\"")
                                 .arg(kept.left(kept.lastIndexOf(u' ')))});
        }
    }
    return findings;
}

// Gives at most one finding. A null `expected` means that nothing should hold the focus, and a
// null `opener` turns the sidebar rule off.
QList<ViewFinding> auditFocusAfterSheet(QWidget *opener, QWidget *expected)
{
    QList<ViewFinding> findings;
    QWidget *focus = QApplication::focusWidget();
    const auto inSidebar = [](const QWidget *widget) {
        // Starts at the widget itself, so the sidebar counts as being inside the sidebar.
        for (const QWidget *w = widget; w; w = w->parentWidget()) {
            if (qobject_cast<const SidebarView *>(w)) {
                return true;
            }
        }
        return false;
    };
    const QString where = focus ? describeWidget(focus) : QStringLiteral("nothing");
    // Tested first and regardless of `expected`: a sheet opened outside the sidebar must not send
    // the focus into it, and this message says more than a plain mismatch.
    if (focus && inSidebar(focus) && opener && !inSidebar(opener)) {
        findings.append({ViewFinding::Kind::focusHidden, where,
                         QStringLiteral("takes the focus in the sidebar from a sheet opened by %1")
                             .arg(describeWidget(opener))});
    } else if (focus != expected) {
        findings.append({ViewFinding::Kind::focusHidden, where,
                         QStringLiteral("holds the focus, not %1").arg(expected ? describeWidget(expected) : QStringLiteral("nothing"))});
    }
    return findings;
}

} // namespace obrel::test
