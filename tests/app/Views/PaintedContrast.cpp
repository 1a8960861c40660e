#include "PaintedContrast.h"

#include "PaintedText.h"

#include "Widgets/Theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace obrel::test {

namespace {

QRgb over(QRgb background, const QColor &pen)
{
    const double a = pen.alphaF();
    const auto mix = [a](int fg, int bg) { return int(std::lround(fg * a + bg * (1 - a))); };
    return qRgb(mix(pen.red(), qRed(background)), mix(pen.green(), qGreen(background)), mix(pen.blue(), qBlue(background)));
}

bool sameColour(const QColor &a, const QColor &b)
{
    return a.rgba() == b.rgba();
}

// A field's placeholder is a hint only beside a label of its own: without
// one it is the field's only label, and must be read.
bool hasOwnLabel(const QWidget *field)
{
    const QWidget *window = field->window();
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->isVisible() && label->buddy() && (label->buddy() == field || label->buddy()->isAncestorOf(field))) {
            return true;
        }
    }
    return false;
}

// Text a field shows while it holds none, beside a label of its own.
bool isHintingPlaceholder(const QWidget *widget)
{
    for (const QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (auto *edit = qobject_cast<const QLineEdit *>(w)) {
            return edit->text().isEmpty() && hasOwnLabel(edit);
        }
        if (auto *plain = qobject_cast<const QPlainTextEdit *>(w)) {
            return plain->document()->isEmpty() && hasOwnLabel(plain);
        }
        if (auto *rich = qobject_cast<const QTextEdit *>(w)) {
            return rich->document()->isEmpty() && hasOwnLabel(rich);
        }
    }
    return false;
}

// Ink in a disabled colour of the palette, as a control draws itself while
// it is off. A style sheet's colour fills every group of the palette, the
// disabled ones too: a disabled colour counts only where it differs from
// the enabled one.
bool isDisabledInk(const QColor &pen, const QWidget *widget)
{
    const QPalette palette = widget->palette();
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        const QColor disabled = palette.color(QPalette::Disabled, role);
        if (sameColour(pen, disabled) && !sameColour(disabled, palette.color(QPalette::Active, role))) {
            return true;
        }
    }
    return false;
}

// The rule a text is exempt from the ratio by, or nothing: every other text,
// whatever grey it is drawn in, must be read.
QString exemption(const PaintedText &painted)
{
    if (!painted.widget->isEnabled()) {
        return QStringLiteral("disabled control");
    }
    if (isDisabledInk(painted.color, painted.widget)) {
        return QStringLiteral("disabled ink");
    }
    if (isHintingPlaceholder(painted.widget)) {
        return QStringLiteral("placeholder beside its label");
    }
    return {};
}

// The ink of the glyphs' body as painted. Thin strokes of small text never
// cover a whole pixel: their ink falls short of the pen's colour, and the
// one darkest pixel (where two strokes cross, or a stem lands whole on a
// column of pixels) says nothing of how the text reads. Of the pixels inside
// its strokes (on the way from `background` to `pen`, not another colour
// drawn there, and at least half way along it), the one only a tenth of them
// outdo: the strokes' body, past their antialiased edges.
std::optional<QRgb> glyphBodyInk(const QImage &image, const QRect &box, QRgb background, QRgb pen)
{
    const double vr = qRed(pen) - qRed(background);
    const double vg = qGreen(pen) - qGreen(background);
    const double vb = qBlue(pen) - qBlue(background);
    const double length = vr * vr + vg * vg + vb * vb;
    if (length < 1) {
        return std::nullopt;
    }
    QList<std::pair<double, QRgb>> body;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            const double dr = qRed(line[x]) - qRed(background);
            const double dg = qGreen(line[x]) - qGreen(background);
            const double db = qBlue(line[x]) - qBlue(background);
            const double t = (dr * vr + dg * vg + db * vb) / length;
            const double off = std::max({std::abs(dr - t * vr), std::abs(dg - t * vg), std::abs(db - t * vb)});
            if (t < 0.5 || off > 40) {
                continue;
            }
            const QRgb pixel = line[x] | 0xff000000u;
            body.append({contrastRatio(pixel, background), pixel});
        }
    }
    if (body.isEmpty()) {
        return std::nullopt;
    }
    const auto body90 = body.begin() + std::min(body.size() - 1, body.size() * 9 / 10);
    std::nth_element(body.begin(), body90, body.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return body90->second;
}

bool isLarge(const QFont &font, const QWidget *window)
{
    const QFontInfo info(font);
    qreal pixels = info.pixelSize();
    if (font.pointSizeF() > 0) {
        pixels = font.pointSizeF() * window->logicalDpiY() / 72.0;
    }
    return pixels >= 23.5 || (font.weight() >= QFont::Bold && pixels >= 18.5);
}

// A lone dash that stands for "no value" is a mark, not words or figures:
// like any other mark the user must see, it needs 3:1.
bool isNoValueDash(const QString &text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
        return c == QChar(0x2014) || c == QChar(0x2013) || c == QLatin1Char('-');
    });
}

QString shortText(const QString &text)
{
    QString shown = text.simplified();
    return shown.size() > 40 ? shown.left(37) + QStringLiteral("...") : shown;
}

} // namespace

QList<ViewFinding> auditPaintedContrast(QWidget *window, QList<ContrastReading> *readings)
{
    return auditPaintedContrast(window, window->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                readPaintedTexts(window), readings);
}

QList<ViewFinding> auditPaintedContrast(QWidget *window, const QImage &image, const QList<PaintedText> &texts,
                                        QList<ContrastReading> *readings)
{
    QList<ViewFinding> findings;
    const qreal scale = image.devicePixelRatio();
    const QRect bounds = image.rect();
    for (const PaintedText &painted : texts) {
        const QWidget *widget = painted.widget;
        if (!widget || painted.color.alpha() == 0) {
            continue;
        }
        const QRect reach = painted.visible.boundingRect();
        const QRect glyphs = painted.rect.toAlignedRect() & reach;
        if (glyphs.width() < 2 || glyphs.height() < 2 || !painted.visible.contains(glyphs.center())) {
            continue;
        }
        const auto toImage = [scale](const QRect &r) {
            return QRect(QPoint(int(r.left() * scale), int(r.top() * scale)), r.size() * scale);
        };
        const QRect box = toImage(glyphs) & bounds;
        // The background: the commonest colour around and between the
        // glyphs, unless that is the ink itself (bold figures in a tight box).
        const QRect around = toImage(glyphs.adjusted(-2, -2, 2, 2) & reach) & bounds;
        QHash<QRgb, int> counts;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = around.left(); x <= around.right(); ++x) {
                ++counts[line[x] | 0xff000000u];
            }
        }
        QList<std::pair<int, QRgb>> ranked;
        ranked.reserve(counts.size());
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            ranked.append({it.value(), it.key()});
        }
        std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        if (ranked.isEmpty()) {
            continue;
        }
        QRgb background = ranked.first().second;
        for (const auto &[count, colour] : std::as_const(ranked)) {
            if (channelDistance(colour, over(colour, painted.color)) > 24) {
                background = colour;
                break;
            }
        }
        const QRgb foreground = over(background, painted.color);
        // The text must be there to be read: some of its pixels in the ink's
        // colour (a text covered by another widget is not measured).
        bool seen = false;
        for (int y = box.top(); y <= box.bottom() && !seen; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = box.left(); x <= box.right() && !seen; ++x) {
                seen = channelDistance(line[x], foreground) <= 40;
            }
        }
        // A run of emoji and symbols (a flag, a globe) is a picture drawn
        // in its own colours, not ink in the pen's.
        const bool picture = std::none_of(painted.text.cbegin(), painted.text.cend(),
                                          [](QChar c) { return c.isLetterOrNumber(); });
        if (!seen && picture) {
            continue;
        }
        // A child is drawn over its parent's own painting: a text with a
        // child over it (an open editor, a line shown over a row) is covered,
        // not faint.
        const QPoint centre = glyphs.center();
        const QList<QWidget *> children = widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        if (!seen && std::any_of(children.cbegin(), children.cend(), [&](const QWidget *child) {
                return child->isVisible() && !child->isWindow()
                       && QRect(child->mapTo(window, QPoint(0, 0)), child->size()).contains(centre);
            })) {
            continue;
        }
        if (!seen) {
            // Nothing of its ink shows where it was drawn: told, never
            // passed over (a text that is not there is not drawn).
            findings.append({ViewFinding::Kind::lowContrast,
                             QStringLiteral("painted \"%1\" by %2").arg(shortText(painted.text), describeWidget(widget)),
                             QStringLiteral("its ink %1 is nowhere in its glyphs' box on %2: not measured")
                                 .arg(QColor(foreground).name(), QColor(background).name())});
            continue;
        }
        ContrastReading reading;
        reading.text = painted.text;
        reading.widget = describeWidget(widget);
        reading.box = glyphs;
        reading.background = background;
        // As painted: thin strokes of small text never cover a whole pixel,
        // and antialiasing leaves their ink short of the pen's colour. A
        // single figure too: a chart's axis is read one figure at a time.
        const double penRatio = contrastRatio(foreground, background);
        const std::optional<QRgb> ink = glyphBodyInk(image, box, background, foreground);
        reading.foreground = ink && contrastRatio(*ink, background) < penRatio ? *ink : foreground;
        reading.ratio = contrastRatio(reading.foreground, background);
        reading.needed = isLarge(painted.font, window) || isNoValueDash(painted.text) ? 3.0 : 4.5;
        reading.exemptBy = exemption(painted);
        reading.faint = !reading.exemptBy.isEmpty();
        if (readings) {
            readings->append(reading);
        }
        if (!reading.faint && reading.ratio < reading.needed) {
            findings.append({ViewFinding::Kind::lowContrast,
                             QStringLiteral("painted \"%1\" by %2").arg(shortText(painted.text), reading.widget),
                             QStringLiteral("text %1 (its glyphs' body %5) on %2 reads %3:1 (needs %4:1)")
                                 .arg(QColor(foreground).name(), QColor(background).name())
                                 .arg(reading.ratio, 0, 'f', 2)
                                 .arg(reading.needed, 0, 'f', 1)
                                 .arg(QColor(reading.foreground).name())});
        }
    }
    return findings;
}

void logContrastReadings(const QString &where, const QList<ContrastReading> &readings)
{
    const QString path = qEnvironmentVariable("OBREL_CONTRAST_LOG");
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        return;
    }
    QTextStream out(&file);
    for (const ContrastReading &r : readings) {
        out << where << '\t' << shortText(r.text) << '\t' << r.widget << '\t' << QString::number(r.ratio, 'f', 2) << '\t'
            << r.needed << '\t' << QColor(r.foreground).name() << '\t' << QColor(r.background).name() << '\t'
            << r.exemptBy << '\n';
    }
}

} // namespace obrel::test
