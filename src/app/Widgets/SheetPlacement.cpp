#include "SheetPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace obrel {

namespace {

class SheetPlacer : public QObject {
public:
    SheetPlacer(QWidget *sheet, QWidget *window) : QObject(sheet), m_sheet(sheet), m_window(window)
    {
        sheet->installEventFilter(this);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_sheet && type == QEvent::LayoutRequest) {
            fitHeight();
        }
        if (watched == m_sheet && type == QEvent::Show) {
            noteOpener();
        } else if (watched == m_sheet && type == QEvent::Hide) {
            returnFocus();
        }
        const bool sheetChanged = watched == m_sheet && (type == QEvent::Resize || type == QEvent::Show);
        const bool windowChanged = watched == m_window && (type == QEvent::Resize || type == QEvent::Move);
        if ((sheetChanged || windowChanged) && m_sheet && m_window && m_sheet->isVisible()) {
            place();
        }
        return false;
    }

    void place()
    {
        // A window's position is that of its frame.
        const QRect window = m_window->geometry();
        const QSize frame = m_sheet->frameGeometry().size();
        const QPoint place(window.left() + (window.width() - frame.width()) / 2,
                           window.top() + std::max(0, (window.height() - frame.height()) / 2));
        if (m_sheet->pos() != place) {
            m_sheet->move(place);
        }
    }

private:
    // The control the sheet was opened from: the one holding the focus in
    // the window beneath as the sheet comes up.
    void noteOpener()
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || focus->window() != m_window) {
            focus = m_window ? m_window->focusWidget() : nullptr;
        }
        m_opener = focus;
    }

    // Closed, the sheet gives the focus back to its opener, not to whatever
    // the window would pick (its first stop, often in the sidebar). A sheet
    // that hands the focus to what it made says so when it finishes, after
    // this.
    void returnFocus()
    {
        QWidget *opener = m_opener;
        m_opener = nullptr;
        if (!opener || !opener->isVisible() || !opener->isEnabled() || opener->focusPolicy() == Qt::NoFocus
            || m_sheet->isAncestorOf(opener)) {
            return;
        }
        // Set while the window is not yet active again, it is the focus the
        // window gives back when it is.
        opener->setFocus(Qt::OtherFocusReason);
    }

    // A window whose content wraps its lines is given no minimum height by
    // its layout: a line shown later (a notice in a sheet of fixed width)
    // would squeeze the fields above it. The sheet grows to hold it.
    void fitHeight()
    {
        QLayout *layout = m_sheet ? m_sheet->layout() : nullptr;
        if (!layout || !layout->hasHeightForWidth() || qobject_cast<QMessageBox *>(m_sheet)
            || m_sheet->minimumHeight() == m_sheet->maximumHeight()) {
            return;
        }
        const int needed = std::min(layout->totalHeightForWidth(m_sheet->width()), m_sheet->maximumHeight());
        if (needed > m_sheet->height()) {
            m_sheet->resize(m_sheet->width(), needed);
        }
    }

    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_opener;
};

} // namespace

void keepSheetInsideWindow(QWidget *sheet)
{
    QWidget *parent = sheet->parentWidget();
    const QString name = QStringLiteral("sheetPlacer");
    if (!parent || sheet->findChild<QObject *>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto *placer = new SheetPlacer(sheet, parent->window());
    placer->setObjectName(name);
    if (sheet->isVisible()) {
        placer->place();
    }
}

void returnFocusOnClose(QDialog *sheet, std::function<QWidget *(int result)> target)
{
    QObject::connect(sheet, &QDialog::finished, sheet, [target = std::move(target)](int result) {
        QWidget *control = target(result);
        if (control && control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
            // Set while the window is not yet active again, it is the focus
            // the window gives back when it is.
            control->setFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace obrel
