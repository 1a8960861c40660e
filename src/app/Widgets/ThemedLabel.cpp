/*
 * Draws text and symbols in the theme's colours, and shortens text that is too long for its space.
 * A label resolves its colour from the shared theme when built and again on each change signal, so
 * a switch of scheme reaches it without its owner's help. Once an elide mode is set, painting,
 * size hints and the tool tip stop relying on QLabel's own text layout: one routine works out the
 * visible lines from the current width, and both the painter and the tool tip use its result. The
 * free functions do the measuring and cutting, and need only a font or its metrics, not a widget.
 */
#include "ThemedLabel.h"

#include "SymbolIcons.h"

#include <QEvent>
#include <QFontInfo>
#include <QPainter>
#include <QTextLayout>
#include <QStyle>

namespace obrel {

ThemedLabel::ThemedLabel(const QString &text, const QFont &font, NamedColor color, QWidget *parent, qreal opacity)
    : QLabel(text, parent), m_color(color), m_opacity(opacity)
{
    // The font is set before the colour is worked out, because text under 10 px gets a stronger
    // colour.
    setFont(font);
    // Inside a button a label would inherit the button-text role and paint
    // in the button's colour, not its own.
    setForegroundRole(QPalette::WindowText);
    applyColor();
    connect(&Theme::shared(), &Theme::changed, this, &ThemedLabel::applyColor);
}

void ThemedLabel::setColor(NamedColor color, qreal opacity)
{
    m_color = color;
    m_opacity = opacity;
    applyColor();
}

// Switches between QLabel's own drawing (ElideNone) and the shortened drawing done here. The mode
// decides where a single line is cut; with several lines, the last one is cut at its right end
// whatever the mode.
void ThemedLabel::setElideMode(Qt::TextElideMode mode, int maximumLines)
{
    m_elideMode = mode;
    // At least one line, since the wrapping loop recognises the last line by a count of maximum
    // minus one, which a maximum of 0 would never match.
    m_maximumLines = std::max(1, maximumLines);
    if (mode != Qt::ElideNone) {
        setWordWrap(false);
        // With the width ignored, a layout may make the label narrower than its text; otherwise
        // the full text width would hold the space open and nothing would be shortened.
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    }
    updateGeometry();
    update();
}

QStringList ThemedLabel::shownLines() const
{
    const QString whole = text();
    if (m_elideMode == Qt::ElideNone) {
        return whole.split(QLatin1Char('\n'));
    }
    const int width = std::max(0, contentsRect().width() - 2 * margin());
    const QFontMetrics metrics = fontMetrics();
    // The three parts count only while the text is still the one composed from them. After a plain
    // setText the comparison fails and the label is shortened like any other.
    if (m_maximumLines == 1 && m_aboutName.size() == 3
        && whole == m_aboutName.at(0) + QChar(0x201C) + m_aboutName.at(1) + QChar(0x201D) + m_aboutName.at(2)) {
        return {elidedAroundName(metrics, m_aboutName.at(0), m_aboutName.at(1), m_aboutName.at(2), width)};
    }
    if (m_maximumLines == 1) {
        const QString line = QString(whole).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {m_elideMode == Qt::ElideRight ? elidedAtWord(metrics, line, width)
                                              : metrics.elidedText(line, m_elideMode, width)};
    }
    // Wrapped at word boundaries; the last allowed line takes the rest, elided.
    QStringList lines;
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a maximum of 3, this holds once two lines are stored: the third takes everything
        // from its start to the end of the text, and gets "…" only if that is too wide.
        if (lines.size() == m_maximumLines - 1) {
            const QString rest = whole.mid(line.textStart()).simplified();
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(whole.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Shortens at the right, then drops a word cut in half. "Quarterly report" first cut to "Quarterly
// rep…" becomes "Quarterly…", since the character after the kept part is "o", not a space. Text
// that fits comes back unchanged.
QString elidedAtWord(const QFontMetrics &metrics, const QString &text, int width)
{
    const QString elided = metrics.elidedText(text, Qt::ElideRight, width);
    if (elided == text || !elided.endsWith(QChar(0x2026))) {
        return elided;
    }
    const QString kept = elided.chopped(1);
    // Cut inside a word: back to the end of the last whole word, if any.
    if (kept.isEmpty() || kept.back().isSpace() || text.at(kept.size()).isSpace()) {
        return kept.trimmed() + QChar(0x2026);
    }
    const qsizetype space = kept.lastIndexOf(QLatin1Char(' '));
    // A single long word has no earlier word to fall back to, so it keeps the cut inside it rather
    // than shrinking to "…" alone.
    if (space <= 0 || kept.left(space).trimmed().isEmpty()) {
        return elided;
    }
    return kept.left(space).trimmed() + QChar(0x2026);
}

// Wraps each newline-separated paragraph in a layout of its own; an empty paragraph takes up a
// line. The cut flag is raised only when one more line is needed than allowed: "a\nb\nc" with two
// lines gives "a" and "b…", while "a\nb" stays uncut.
WrappedText wrappedText(const QString &text, const QFont &font, int width, int mostLines)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    WrappedText wrapped;
    QStringList &lines = wrapped.lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            if (lines.size() == mostLines) {
                wrapped.cut = true;
                break;
            }
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            if (lines.size() == mostLines) {
                wrapped.cut = true;
                break;
            }
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (wrapped.cut) {
            break;
        }
    }
    if (wrapped.cut && !lines.isEmpty()) {
        const QFontMetrics metrics(font);
        const QChar ellipsis(0x2026);
        QString &last = lines.last();
        // Characters go one at a time until the ellipsis fits too. If even that is too wide the
        // line ends up as "…" alone.
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width) {
            last.chop(1);
        }
        while (!last.isEmpty() && last.back().isSpace()) {
            last.chop(1);
        }
        last += ellipsis;
    }
    return wrapped;
}

// Shortens only the quoted name, so the words around it stay readable. With a width of 200, an
// opening of 60 and a closing of 20, the name gets 120.
QString elidedAroundName(const QFontMetrics &metrics, const QString &before, const QString &name, const QString &after,
                         int width)
{
    const QString opening = before + QChar(0x201C);
    const QString closing = QChar(0x201D) + after;
    const QString whole = opening + name + closing;
    if (metrics.horizontalAdvance(whole) <= width) {
        return whole;
    }
    // This can be negative when the surrounding words alone are too wide; the check below then
    // shortens the whole sentence instead.
    const int room = width - metrics.horizontalAdvance(opening) - metrics.horizontalAdvance(closing);
    const QString shortened = elidedAtWord(metrics, name, room);
    // Room for at least a letter of the name and "…".
    if (shortened.size() < 2 || metrics.horizontalAdvance(shortened) > room) {
        return elidedAtWord(metrics, whole, width);
    }
    return opening + shortened + closing;
}

void ThemedLabel::setTitleAboutName(const QString &before, const QString &name, const QString &after)
{
    m_aboutName = {before, name, after};
    // Plain text, so that a name containing something like "<b>" is shown as typed and not read as
    // markup.
    setTextFormat(Qt::PlainText);
    setText(before + QChar(0x201C) + name + QChar(0x201D) + after);
    if (m_elideMode == Qt::ElideNone) {
        setElideMode(Qt::ElideRight);
    }
    update();
}

QString ThemedLabel::shownText() const
{
    return m_elideMode == Qt::ElideNone ? text() : shownLines().join(QLatin1Char('\n'));
}

// When eliding, the label may shrink to the width of "…", but keeps the height of all its allowed
// lines: two lines of 16 px need 32 px plus margins.
QSize ThemedLabel::minimumSizeHint() const
{
    if (m_elideMode == Qt::ElideNone) {
        return QLabel::minimumSizeHint();
    }
    // Room for "…" and the lines it may take.
    const QMargins m = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    // A line is drawn its font's full height even where the leading is
    // negative, and a character taken from a fallback font (a "·", a script
    // the font lacks) can make it taller still.
    int line = std::max(metrics.height(), metrics.lineSpacing());
    if (!text().isEmpty()) {
        const QString oneLine = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The rectangle is far larger than any label, so the text is measured on one line without
        // running out of room.
        line = std::max(line, metrics.boundingRect(QRect(0, 0, 100000, 100000), 0, oneLine).height());
    }
    const int lines = m_maximumLines * line;
    return QSize(metrics.horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right() + 2 * margin(),
                 lines + m.top() + m.bottom() + 2 * margin());
}

QSize ThemedLabel::sizeHint() const
{
    if (m_elideMode == Qt::ElideNone) {
        return QLabel::sizeHint();
    }
    // The height is the same for short and long text, so the label doesn't jump as its text
    // changes.
    return QSize(QLabel::sizeHint().width(), minimumSizeHint().height());
}

void ThemedLabel::paintEvent(QPaintEvent *event)
{
    if (m_elideMode == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Left and right swap here in a right-to-left layout, as drawing the item text doesn't do it.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    const QString shown = shownText();
    style()->drawItemText(&painter, area, int(align), palette(), isEnabled(), shown, foregroundRole());
    // Repeated on each paint, because new text can change what is shortened without any resize.
    followShortening(shown);
}

void ThemedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (m_elideMode != Qt::ElideNone) {
        followShortening(shownText());
    }
}

void ThemedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A style sheet set anew on a widget around the label (as views do when
    // the scheme changes) puts back the palette the label had when the sheet
    // first came: the colour of the scheme it was made in.
    // Its colour depends on its size too.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        applyColor();
    }
}

// The last tip set here is remembered, and a different, non-empty one is taken as the owner's and
// left alone. A title about a name is compared with the full text, because its "…" sits in the
// middle and not at the end.
void ThemedLabel::followShortening(const QString &shown)
{
    // A text shortened with "…" reads whole in its tool tip, unless the
    // label was given a tool tip of its own.
    const bool shortened = (shown.endsWith(QChar(0x2026)) && !text().simplified().endsWith(QChar(0x2026)))
                           || (!m_aboutName.isEmpty() && shown != text());
    if (toolTip() == m_givenToolTip || toolTip().isEmpty()) {
        m_givenToolTip = shortened ? text() : QString();
        if (toolTip() != m_givenToolTip) {
            setToolTip(m_givenToolTip);
        }
    }
}

// Starts from the current palette so that the other roles survive. The palette change this causes
// is not among the events that call it again, so it doesn't loop.
void ThemedLabel::applyColor()
{
    QPalette palette = this->palette();
    const QColor colour = Theme::textColorFor(m_color, font(), m_opacity);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    setPalette(palette);
}

SymbolLabel::SymbolLabel(const QString &symbol, int pixelSize, NamedColor color, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_size(pixelSize), m_named(color)
{
    setFixedSize(pixelSize, pixelSize);
    redraw();
    connect(&Theme::shared(), &Theme::changed, this, &SymbolLabel::redraw);
}

SymbolLabel::SymbolLabel(const QString &symbol, int pixelSize, const QColor &fixedColor, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_size(pixelSize), m_fixed(fixedColor)
{
    setFixedSize(pixelSize, pixelSize);
    redraw();
    // Needed even with a fixed colour, since setColor can later give the symbol a named one that
    // follows the scheme.
    connect(&Theme::shared(), &Theme::changed, this, &SymbolLabel::redraw);
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    redraw();
}

void SymbolLabel::setColor(NamedColor color)
{
    m_named = color;
    redraw();
}

void SymbolLabel::setFixedColor(const QColor &color)
{
    // A named colour wins over the fixed one when drawing, so it has to be cleared for the new
    // colour to show.
    m_named.reset();
    m_fixed = color;
    redraw();
}

// The named colour is looked up anew each time, which is how a change of scheme takes effect. An
// empty symbol clears the picture, but the label keeps its fixed square size.
void SymbolLabel::redraw()
{
    if (m_symbol.isEmpty()) {
        setPixmap(QPixmap());
        return;
    }
    setPixmap(symbolPixmap(m_symbol, m_size, m_named ? Theme::color(*m_named) : m_fixed));
}

} // namespace obrel
