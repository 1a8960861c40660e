#pragma once

#include "Theme.h"

#include <QLabel>

namespace obrel {

// `text` shortened with "…" to `width`, at the end of its last word that
// fits where it has one (a word cut in half only when no whole one fits).
QString elidedAtWord(const QFontMetrics &metrics, const QString &text, int width);
// `text` in lines no wider than `width` in `font`, each "\n" starting one:
// broken between words or, for a word longer than a line, inside it. The lines
// keep their spaces (joined, they read the text without its "\n"s); past
// `mostLines` the text is cut and the last line ends in "…".
struct WrappedText {
    QStringList lines;
    bool cut = false;
};
WrappedText wrappedText(const QString &text, const QFont &font, int width, int mostLines);
// `before`, `name` in curly quotes and `after`, shortened to `width` in the
// name alone, so the text keeps what it is about ("Notes for
// “longkeyword…”"); the whole text shortened when not even that fits.
QString elidedAroundName(const QFontMetrics &metrics, const QString &before, const QString &name, const QString &after,
                         int width);

// A text in one of the named colours and a fixed font, recoloured when the
// appearance changes. With an elide mode it keeps to its maximum number of
// lines (one unless told) and gives up its width: what does not fit is drawn
// elided with "…" at the end of the last line (text() stays whole), its whole
// text in the tool tip.
class ThemedLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(Qt::TextElideMode elideMode READ elideMode)
    Q_PROPERTY(QString shownText READ shownText)
public:
    ThemedLabel(const QString &text, const QFont &font, NamedColor color, QWidget *parent = nullptr, qreal opacity = 1.0);
    void setColor(NamedColor color, qreal opacity = 1.0);
    NamedColor color() const { return m_color; }

    void setElideMode(Qt::TextElideMode mode, int maximumLines = 1);
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    int maximumLines() const { return m_maximumLines; }
    // A one-line title about a name (see elidedAroundName()): when it does
    // not fit, the name gives up the room.
    void setTitleAboutName(const QString &before, const QString &name, const QString &after = {});
    // The text as drawn now (elided or whole), its lines joined by "\n".
    QString shownText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColor();
    void followShortening(const QString &shown);
    QString m_givenToolTip;
    NamedColor m_color;
    qreal m_opacity;
    QStringList shownLines() const;
    Qt::TextElideMode m_elideMode = Qt::ElideNone;
    int m_maximumLines = 1;
    QStringList m_aboutName;
};

// A system symbol at a fixed size in one of the named colours (or a fixed
// colour), redrawn when the appearance changes.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, int pixelSize, NamedColor color, QWidget *parent = nullptr);
    SymbolLabel(const QString &symbol, int pixelSize, const QColor &fixedColor, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    void setColor(NamedColor color);
    void setFixedColor(const QColor &color);
    QString symbol() const { return m_symbol; }

private:
    void redraw();
    QString m_symbol;
    int m_size;
    std::optional<NamedColor> m_named;
    QColor m_fixed;
};

} // namespace obrel
