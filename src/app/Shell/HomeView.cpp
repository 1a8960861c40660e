/*
 * Builds the home page: link tiles, a row of shortcut hints, and buttons that lead into the
 * settings, in a fixed-width panel centred above a footer. The buttons paint only their background
 * and carry their icon and text as child labels that let the mouse through. A link tile's title is
 * turned into a path, then a URL, and opened externally, and an unknown title or invalid URL stops
 * that without a message. A section button stores its section in Defaults before the settings
 * window opens, while the settings heading opens it without changing that choice.
 */
#include "HomeView.h"

#include "Settings/SettingsWindowController.h"
#include "Platform/Defaults.h"
#include "Widgets/FocusRing.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include "Widgets/ExternalUrl.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// Ends in a slash, so the paths joined to it are given without a leading one.
const QString websiteAddress = QStringLiteral("https://obrel.app/");

// A flat button drawn as a rounded rectangle filled with the primary colour
// at a low opacity; its whole rectangle is clickable.
class TileButton : public QPushButton {
public:
    TileButton(qreal radius, qreal fillOpacity, QWidget *parent) : QPushButton(parent), m_radius(radius), m_fill(fillOpacity)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // The ring gets the same radius as the fill, so that the two corners match.
        addFocusRing(this, radius);
    }

protected:
    // The base class's painting is not called, so a text or icon set on the button itself would
    // not appear; the content comes from labels laid inside it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        // Pressed wins over hovered. A link tile's fill of 0.105 becomes about 0.137 under the
        // mouse and 0.168 while held down.
        const qreal boost = isDown() ? 1.6 : (underMouse() ? 1.3 : 1.0);
        painter.fillPath(path, Theme::color(NamedColor::primary, m_fill * boost));
    }

private:
    qreal m_radius;
    qreal m_fill;
};

QLabel *inertLabel(const QString &text, const QFont &font, NamedColor color, QWidget *parent)
{
    auto *result = new ThemedLabel(text, font, color, parent);
    // The mouse passes through the label, so a press on the text reaches the button it lies in.
    result->setAttribute(Qt::WA_TransparentForMouseEvents);
    return result;
}

QLabel *inertSymbolLabel(const QString &symbol, int size, NamedColor color, QWidget *parent)
{
    auto *result = new SymbolLabel(symbol, size, color, parent);
    result->setAttribute(Qt::WA_TransparentForMouseEvents);
    return result;
}

// A key cap and its title, not clickable.
QWidget *shortcutRow(const QString &keys, const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *cap = new TileButton(3, 0.10, row);
    // Informative only: the key cap takes no clicks.
    cap->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The TileButton constructor turned on Tab focus and the pointing hand; both are undone here,
    // or Tab would stop at a cap that does nothing.
    cap->setFocusPolicy(Qt::NoFocus);
    cap->setCursor(Qt::ArrowCursor);
    cap->setFixedHeight(19);
    auto *capLayout = new QHBoxLayout(cap);
    capLayout->setContentsMargins(6, 0, 6, 0);
    // One font both draws and measures the keys, so the width set below fits the text shown.
    const QFont capFont = Theme::roundedFont(10);
    capLayout->addWidget(inertLabel(keys, capFont, NamedColor::secondary, cap));
    // As wide as its keys (a button's own size hint knows nothing of the
    // label inside it), with a pixel of room for rounding.
    cap->setFixedWidth(QFontMetrics(capFont).horizontalAdvance(keys) + 12 + 2);
    layout->addWidget(cap);
    layout->addWidget(inertLabel(title, Theme::font(11), NamedColor::secondary, row));
    layout->addStretch();
    return row;
}

} // namespace

QUrl productPageUrl(const QString &path)
{
    // Strict parsing makes a malformed address invalid instead of repairing it, which is what lets
    // openLink() test isValid().
    return QUrl(websiteAddress + path, QUrl::StrictMode);
}

// The tile's visible title is the key, compared exactly and with case. A tile renamed in the
// constructor but not here gets an empty path, and clicking it does nothing.
QString HomeView::pagePath(const QString &title)
{
    if (title == QLatin1String("Docs")) {
        return QStringLiteral("docs");
    }
    if (title == QLatin1String("Support")) {
        return QStringLiteral("support");
    }
    if (title == QLatin1String("Feature Request")) {
        return QStringLiteral("request");
    }
    return {};
}

HomeView::HomeView(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 23);
    outer->setSpacing(0);
    // This spacer and the one below the panel share the spare height, which keeps the panel near
    // the middle. The 40 and 28 are preferred heights, not minimums, so both can shrink in a low
    // window.
    outer->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("homePanel"));
    // Room on either side for the rings laid around its controls.
    constexpr int ringRoom = 6;
    // 540 for the content plus 6 on each side makes 552; the layout's side margins below take the
    // 12 back, so the content keeps its 540.
    panel->setFixedWidth(540 + 2 * ringRoom);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(ringRoom, 0, ringRoom, 0);
    panelLayout->setSpacing(20);

    // 1. Link tiles.
    auto *tiles = new QHBoxLayout();
    tiles->setSpacing(20);
    // Pairs of symbol and title. The title is also the tile's object name suffix and the key that
    // pagePath() looks up.
    const QList<std::pair<QString, QString>> links = {{QStringLiteral("book.closed"), QStringLiteral("Docs")},
                                                      {QStringLiteral("questionmark.circle"), QStringLiteral("Support")},
                                                      {QStringLiteral("lightbulb"), QStringLiteral("Feature Request")}};
    for (const auto &[symbol, title] : links) {
        auto *tile = new TileButton(5, 0.105, panel);
        tile->setObjectName(QStringLiteral("link:") + title);
        tile->setToolTip(QStringLiteral("Open ") + title);
        tile->setAccessibleName(title);
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(11, 11, 11, 11);
        tileLayout->setSpacing(10);
        tileLayout->addWidget(inertSymbolLabel(symbol, 14, NamedColor::primary, tile), 0, Qt::AlignLeft);
        tileLayout->addWidget(inertLabel(title, Theme::font(11, QFont::DemiBold), NamedColor::primary, tile), 0, Qt::AlignLeft);
        // 36 for the icon and text, plus the top and bottom margins of 11.
        tile->setFixedHeight(36 + 22);
        // At least 120 wide, and wider when the title needs it: a size hint of 134 gives 134. The
        // hint includes the margins and is right only once both labels are in the layout.
        tile->setFixedWidth(std::max(98 + 22, tileLayout->sizeHint().width()));
        // The title is copied into the lambda, since the list it comes from ends with the
        // constructor while clicks come later.
        connect(tile, &QPushButton::clicked, this, [this, title = title] { openLink(title); });
        tiles->addWidget(tile);
    }
    tiles->addStretch();
    panelLayout->addLayout(tiles);

    // 2–3. Keyboard shortcuts.
    panelLayout->addWidget(inertLabel(QStringLiteral("Keyboard Shortcuts"), Theme::font(13, QFont::DemiBold), NamedColor::secondary, panel));
    auto *shortcuts = new QHBoxLayout();
    shortcuts->setSpacing(30);
    // The equal stretch of 1 gives the three hints equal shares of the row. They are text only: no
    // key is bound here, so a changed shortcut has to be changed here as well.
    shortcuts->addWidget(shortcutRow(QStringLiteral("Ctrl+U"), QStringLiteral("Add App"), panel), 1, Qt::AlignTop);
    shortcuts->addWidget(shortcutRow(QStringLiteral("Ctrl+K"), QStringLiteral("Add Keywords"), panel), 1, Qt::AlignTop);
    shortcuts->addWidget(shortcutRow(QStringLiteral("Ctrl+,"), QStringLiteral("Settings"), panel), 1, Qt::AlignTop);
    panelLayout->addLayout(shortcuts);

    // 4. The settings heading opens the window on the section last chosen.
    auto *settingsHeading = new QPushButton(panel);
    settingsHeading->setObjectName(QStringLiteral("openSettings"));
    settingsHeading->setFlat(true);
    settingsHeading->setCursor(Qt::PointingHandCursor);
    settingsHeading->setToolTip(QStringLiteral("Open Settings"));
    settingsHeading->setAccessibleName(QStringLiteral("Open Settings"));
    settingsHeading->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto *headingLayout = new QHBoxLayout(settingsHeading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(7);
    headingLayout->addWidget(inertLabel(QStringLiteral("Settings"), Theme::font(13, QFont::DemiBold), NamedColor::secondary, settingsHeading));
    headingLayout->addWidget(inertSymbolLabel(QStringLiteral("gearshape"), 11, NamedColor::secondary, settingsHeading));
    headingLayout->addStretch();
    // The button has no text of its own to size it, so its width comes from the layout, read after
    // the label and symbol are added.
    settingsHeading->setFixedSize(headingLayout->sizeHint().width() + 4, 20);
    // Its text sits at its very edge: the ring goes around it, not over it.
    addFocusRing(settingsHeading, 5, false, FocusRingShown::keyboardFocus, 4);
    connect(settingsHeading, &QPushButton::clicked, this, [this] { openSettingsWindow(m_model); });
    panelLayout->addWidget(settingsHeading);

    // 5. Settings shortcuts.
    auto *sections = new QHBoxLayout();
    sections->setSpacing(10);
    // Symbol, shown title and section identifier. Only the identifier is stored as the chosen
    // section, so a title can be reworded without touching the setting.
    const QList<std::tuple<QString, QString, QString>> sectionButtons = {
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("General"), QStringLiteral("general")},
        {QStringLiteral("apple.logo"), QStringLiteral("Apple Connect Store"), QStringLiteral("appStoreConnect")},
        {QStringLiteral("key"), QStringLiteral("OpenAI Secret"), QStringLiteral("openAI")}};
    for (const auto &[symbol, title, section] : sectionButtons) {
        auto *button = new TileButton(6, 0.08, panel);
        button->setObjectName(QStringLiteral("section:") + section);
        button->setToolTip(QStringLiteral("Open ") + title + QStringLiteral(" settings"));
        button->setAccessibleName(title);
        auto *buttonLayout = new QHBoxLayout(button);
        buttonLayout->setContentsMargins(10, 0, 10, 0);
        buttonLayout->setSpacing(6);
        buttonLayout->addWidget(inertSymbolLabel(symbol, 11, NamedColor::secondary, button));
        buttonLayout->addWidget(inertLabel(title, Theme::font(10.5, QFont::Medium), NamedColor::secondary, button));
        // Unlike the link tiles these have no least width: each is as wide as its icon, title and
        // margins.
        button->setFixedSize(buttonLayout->sizeHint().width(), 30);
        connect(button, &QPushButton::clicked, this, [this, section = section] { openSettingsSection(section); });
        sections->addWidget(button);
    }
    sections->addStretch();
    panelLayout->addLayout(sections);

    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addSpacerItem(new QSpacerItem(0, 28, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *footer = inertLabel(QStringLiteral("obrel — local App Store research"), Theme::font(10), NamedColor::secondary, this);
    footer->setObjectName(QStringLiteral("footer"));
    outer->addWidget(footer, 0, Qt::AlignHCenter);
}

void HomeView::openLink(const QString &title)
{
    const QString path = pagePath(title);
    if (path.isEmpty()) {
        return;
    }
    const QUrl url = productPageUrl(path);
    if (!url.isValid()) {
        return;
    }
    openExternalUrl(url);
}

void HomeView::openSettingsSection(const QString &section)
{
    // Stored before the window is opened, because the window opens on the section last chosen; the
    // other way round it could show the previous one.
    Defaults::shared().setSettingsSection(section);
    openSettingsWindow(m_model);
}

void HomeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole widget with the theme's colour as it is at this paint; the panel and footer
    // are drawn on top.
    painter.fillRect(rect(), Theme::color(NamedColor::windowBackground));
}

} // namespace obrel
