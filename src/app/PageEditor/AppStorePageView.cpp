#include "AppStorePageView.h"
#include "Widgets/ButtonText.h"

#include "AppleMetadataLocale.h"
#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "MetadataPublishReview.h"
#include "NoticeBanner.h"
#include "PageSheetParts.h"

#include "Platform/Defaults.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Platform/UserFacingError.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace obrel {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QLabel *textLabel(const QString &text, qreal size, QFont::Weight weight = QFont::Normal, bool secondary = false)
{
    return pagesheet::label(text, size, weight, secondary);
}

// Removes every item of a layout; widgets go later, since a rebuild may start
// from one of their own signals.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// A 7 × 7 status dot.
class StatusDot : public QWidget {
public:
    explicit StatusDot(NamedColor color) : m_color(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(m_color));
        painter.drawEllipse(rect());
    }

private:
    NamedColor m_color;
};

// One language of the sidebar; a click selects it.
class LanguageRow : public QWidget {
public:
    LanguageRow(QString locale, bool selected, std::function<void(const QString &)> onSelect)
        : m_locale(std::move(locale)), m_selected(selected), m_onSelect(std::move(onSelect))
    {
        setObjectName(u"languageRow:"_s + m_locale);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_onSelect(m_locale);
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_selected) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(NamedColor::accent, 0.18));
        painter.drawRoundedRect(QRectF(rect()).adjusted(6, 0, -6, 0), 6, 6);
    }

private:
    QString m_locale;
    bool m_selected;
    std::function<void(const QString &)> m_onSelect;
};

// The transient confirmation: a capsule with a check mark and the message.
class FeedbackCapsule : public QWidget {
public:
    FeedbackCapsule(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(6);
        row->addWidget(new SymbolLabel(u"checkmark.circle.fill"_s, 13, NamedColor::primary));
        text = textLabel(QString(), 11, QFont::Medium);
        text->setObjectName(u"feedbackText"_s);
        row->addWidget(text);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 51));
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 5);
        setGraphicsEffect(shadow);
    }

    QLabel *text = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::color(NamedColor::primary, 0.12), 1));
        painter.setBrush(Theme::color(NamedColor::controlBackground, 0.96));
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    }
};

QGroupBox *groupBox(const QString &title, QVBoxLayout **content, int spacing)
{
    auto *box = new QGroupBox(title);
    box->setObjectName(title);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(spacing);
    *content = layout;
    return box;
}

} // namespace

AppStorePageView::AppStorePageView(AppModel *model, const TrackedApp &app, QWidget *parent)
    : QWidget(parent), m_model(model), m_app(app)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    root->addWidget(pagesheet::divider());

    m_content = new QStackedWidget;
    m_pullingState = buildPullingState();
    m_emptyState = buildEmptyState();
    m_split = new QSplitter(Qt::Horizontal);
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(buildSidebar());
    m_split->addWidget(buildEditorArea());
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({220, 900});
    m_content->addWidget(m_pullingState);
    m_content->addWidget(m_emptyState);
    m_content->addWidget(m_split);
    root->addWidget(m_content, 1);

    auto *capsule = new FeedbackCapsule(this);
    m_feedbackBanner = capsule;
    m_feedbackText = capsule->text;
    m_feedbackBanner->hide();

    const auto redraw = [this] { refresh(); };
    connect(m_model, &AppModel::appStorePageDraftsChanged, this, [this] {
        draftsChanged();
        refresh();
    });
    for (auto signal : {&AppModel::isPullingAppStorePageChanged, &AppModel::appStoreConnectAccountChanged,
                        &AppModel::appStoreConnectAppLinkChanged, &AppModel::marketingContextChanged,
                        &AppModel::openAIConnectionChanged, &AppModel::generatingLocaleChanged,
                        &AppModel::publishingLocaleChanged, &AppModel::removingAppStorePageLocaleChanged,
                        &AppModel::keywordsChanged}) {
        connect(m_model, signal, this, redraw);
    }
    connect(&Theme::shared(), &Theme::changed, this, [this] {
        // Style sheets keep the colours of the scheme they were polished in.
        for (QWidget *widget : findChildren<QWidget *>()) {
            if (!widget->styleSheet().isEmpty()) {
                widget->setStyleSheet(widget->styleSheet());
            }
        }
        refresh();
    });
    m_knownDrafts = m_model->appStorePageDrafts();
    refresh();
}

AppStorePageView::~AppStorePageView()
{
    if (m_feedbackTask) {
        m_feedbackTask->cancel();
    }
    if (m_languageTask) {
        m_languageTask->cancel();
    }
    if (m_loadTask) {
        m_loadTask->cancel();
    }
}

// ---- building ----

QWidget *AppStorePageView::buildHeader()
{
    auto *bar = new QWidget;
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addStretch(1);
    titles->addWidget(textLabel(u"App Store Page"_s, 15, QFont::DemiBold));
    m_headerSubtitle = textLabel(QString(), 10.5, QFont::Normal, true);
    m_headerSubtitle->setObjectName(u"pageSubtitle"_s);
    titles->addWidget(m_headerSubtitle);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);

    m_configureButton = new QPushButton(symbolIcon(u"gearshape"_s), u"Configure"_s);
    m_configureButton->setAutoDefault(false);
    m_configureButton->setVisible(m_app.kind == TrackedAppKind::real);
    connect(m_configureButton, &QPushButton::clicked, this, &AppStorePageView::showStoreConnectSheet);
    row->addWidget(m_configureButton);

    m_contextButton = new QPushButton(symbolIcon(u"doc.text"_s), u"App Context"_s);
    m_contextButton->setAutoDefault(false);
    connect(m_contextButton, &QPushButton::clicked, this, &AppStorePageView::showContextSheet);
    row->addWidget(m_contextButton);

    m_pullButton = new PageBusyButton(u"arrow.down.circle"_s, u"Pull from Apple"_s);
    connect(m_pullButton, &QPushButton::clicked, this, &AppStorePageView::pullPage);
    row->addWidget(m_pullButton);

    m_addLanguagesButton = new PageBusyButton(u"globe"_s, u"Add Languages"_s);
    m_addLanguagesButton->setObjectName(u"headerAddLanguages"_s);
    connect(m_addLanguagesButton, &QPushButton::clicked, this, &AppStorePageView::showLocalePicker);
    row->addWidget(m_addLanguagesButton);
    return bar;
}

QWidget *AppStorePageView::buildPullingState()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch(1);
    auto *spinner = new CompactActivityIndicator;
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel *text = textLabel(u"Pulling App Store page\u2026"_s, 12, QFont::Normal, true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

QWidget *AppStorePageView::buildEmptyState()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new SymbolLabel(u"doc.text.magnifyingglass"_s, 38, NamedColor::secondary), 0, Qt::AlignHCenter);
    QLabel *title = textLabel(u"Build your App Store page"_s, 18, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_emptyMessage = textLabel(QString(), 12, QFont::Normal, true);
    m_emptyMessage->setObjectName(u"emptyStateMessage"_s);
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setWordWrap(true);
    m_emptyMessage->setFixedWidth(460);
    column->addWidget(m_emptyMessage, 0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_emptyPullButton = new QPushButton(u"Pull from Apple"_s);
    m_emptyPullButton->setObjectName(u"emptyPull"_s);
    m_emptyPullButton->setAutoDefault(false);
    connect(m_emptyPullButton, &QPushButton::clicked, this, &AppStorePageView::pullPage);
    buttons->addWidget(m_emptyPullButton);
    QPushButton *setUp = pagesheet::prominentButton(u"Set Up App Page"_s);
    setUp->setDefault(false);
    connect(setUp, &QPushButton::clicked, this, &AppStorePageView::setUpAppPage);
    buttons->addWidget(setUp);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return page;
}

QWidget *AppStorePageView::buildSidebar()
{
    auto *sidebar = new QWidget;
    sidebar->setMinimumWidth(190);
    sidebar->setMaximumWidth(250);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget;
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 6, 0, 6);
    rowsColumn->setSpacing(0);
    m_languageRows = new QVBoxLayout;
    m_languageRows->setSpacing(0);
    rowsColumn->addLayout(m_languageRows);
    rowsColumn->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    column->addWidget(pagesheet::divider());
    m_sidebarAddButton = new QPushButton(symbolIcon(u"plus"_s), u"Add Languages"_s);
    m_sidebarAddButton->setObjectName(u"sidebarAddLanguages"_s);
    m_sidebarAddButton->setFlat(true);
    m_sidebarAddButton->setAutoDefault(false);
    m_sidebarAddButton->setStyleSheet(u"QPushButton { text-align: left; padding: 14px; border: none; }"_s);
    connect(m_sidebarAddButton, &QPushButton::clicked, this, &AppStorePageView::showLocalePicker);
    column->addWidget(m_sidebarAddButton);
    return sidebar;
}

QWidget *AppStorePageView::buildEditorArea()
{
    m_editorArea = new QStackedWidget;
    m_editorArea->setMinimumWidth(700);
    m_translationProgress = buildTranslationProgress();
    m_editorScroll = new QScrollArea;
    m_editorScroll->setFrameShape(QFrame::NoFrame);
    m_editorScroll->setWidgetResizable(true);
    m_editorScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *centre = new QWidget;
    auto *row = new QHBoxLayout(centre);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    row->addWidget(buildEditorPane(), 1);
    row->addStretch(0);
    m_editorScroll->setWidget(centre);
    m_editorArea->addWidget(m_translationProgress);
    m_editorArea->addWidget(m_editorScroll);
    return m_editorArea;
}

QWidget *AppStorePageView::buildTranslationProgress()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    auto *spinner = new ActivityIndicator(32, 3);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    m_translationTitle = textLabel(QString(), 16, QFont::DemiBold);
    m_translationTitle->setObjectName(u"translationTitle"_s);
    m_translationTitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_translationTitle);
    QLabel *detail = textLabel(u"Creating localized title, subtitle, keywords, and App Store description\u2026"_s, 11.5,
                               QFont::Normal, true);
    detail->setAlignment(Qt::AlignCenter);
    column->addWidget(detail);
    m_translationCount = textLabel(QString(), 10.5, QFont::Medium, true);
    m_translationCount->setObjectName(u"translationCount"_s);
    m_translationCount->setAlignment(Qt::AlignCenter);
    column->addWidget(m_translationCount);
    column->addStretch(1);
    return page;
}

QWidget *AppStorePageView::buildEditorPane()
{
    auto *pane = new QWidget;
    pane->setMaximumWidth(960);
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    m_failedBanner = new NoticeBanner;
    m_failedBanner->setObjectName(u"translationFailedBanner"_s);
    m_failedBanner->setContent(u"exclamationmark.triangle.fill"_s, NamedColor::orange,
                               u"Translation failed for this language. The source draft was preserved."_s,
                               u"Retry Translation"_s);
    connect(m_failedBanner, &NoticeBanner::buttonClicked, this, &AppStorePageView::retryTranslation);
    column->addWidget(m_failedBanner);

    m_setupBanner = new NoticeBanner;
    m_setupBanner->setObjectName(u"setupPrompt"_s);
    connect(m_setupBanner, &NoticeBanner::buttonClicked, this, [this] {
        const auto &context = m_model->marketingContext();
        if (!context || !context->isComplete()) {
            showContextSheet();
        } else {
            openSettingsSection(u"openAI"_s);
        }
    });
    column->addWidget(m_setupBanner);

    m_blockerBanner = new NoticeBanner;
    m_blockerBanner->setObjectName(u"publishBlockerBanner"_s);
    connect(m_blockerBanner, &NoticeBanner::buttonClicked, this, [this] {
        const auto blocker = publishBlocker();
        if (!blocker) {
            return;
        }
        switch (blocker->banner) {
        case PublishBlockerBanner::openSettings:
            openSettingsSection(u"appStoreConnect"_s);
            break;
        case PublishBlockerBanner::configure:
            showStoreConnectSheet();
            break;
        case PublishBlockerBanner::pull:
            m_model->pullAppStorePage();
            break;
        case PublishBlockerBanner::neutral:
            break;
        }
    });
    column->addWidget(m_blockerBanner);

    auto *neutral = new pagesheet::FilledPanel(NamedColor::secondary, 0.08, 9);
    neutral->setObjectName(u"neutralBlocker"_s);
    auto *neutralRow = new QHBoxLayout(neutral);
    neutralRow->setContentsMargins(11, 11, 11, 11);
    neutralRow->setSpacing(9);
    neutralRow->addWidget(new SymbolLabel(u"info.circle"_s, 13, NamedColor::secondary));
    m_neutralBlockerText = textLabel(QString(), 11, QFont::Normal, true);
    m_neutralBlockerText->setWordWrap(true);
    neutralRow->addWidget(m_neutralBlockerText, 1);
    m_neutralBlocker = neutral;
    column->addWidget(m_neutralBlocker);

    QVBoxLayout *indexed = nullptr;
    column->addWidget(groupBox(u"Indexed metadata"_s, &indexed, 14));
    QVBoxLayout *conversion = nullptr;
    column->addWidget(groupBox(u"Conversion metadata"_s, &conversion, 14));
    for (const MetadataFieldInfo &info : metadataFields()) {
        const bool isIndexed = info.field == MetadataField::title || info.field == MetadataField::subtitle
            || info.field == MetadataField::keywords;
        (isIndexed ? indexed : conversion)->addWidget(fieldRow(info));
    }

    m_auditGroup = groupBox(u"Metadata audit"_s, &m_auditRows, 8);
    column->addWidget(m_auditGroup);
    m_packagesGroup = groupBox(u"Generated packages"_s, &m_packageCards, 10);
    column->addWidget(m_packagesGroup);

    auto *actions = new QHBoxLayout;
    m_saveDraftButton = new QPushButton(u"Save Draft"_s);
    m_saveDraftButton->setAutoDefault(false);
    connect(m_saveDraftButton, &QPushButton::clicked, this, [this] { saveDraftAction(true); });
    actions->addWidget(m_saveDraftButton);
    actions->addStretch(1);
    auto *generate = new PageBusyButton(u"sparkles"_s, u"Generate 3 Packages"_s);
    m_generateButton = generate;
    connect(m_generateButton, &QPushButton::clicked, this, &AppStorePageView::generatePackages);
    actions->addWidget(m_generateButton);
    m_reviewButton = pagesheet::prominentButton(u"Review && Publish"_s);
    m_reviewButton->setDefault(false);
    connect(m_reviewButton, &QPushButton::clicked, this, &AppStorePageView::reviewAndPublish);
    actions->addWidget(m_reviewButton);
    column->addLayout(actions);
    column->addStretch(1);
    return pane;
}

QWidget *AppStorePageView::fieldRow(const MetadataFieldInfo &info)
{
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto *header = new QHBoxLayout;
    header->addWidget(textLabel(info.label, 10.5, QFont::DemiBold));
    header->addStretch(1);
    QLabel *counter = textLabel(QString(), 10.5, QFont::Normal, true);
    counter->setObjectName(u"counter:"_s + info.label);
    m_counters.insert(info.field, counter);
    header->addWidget(counter);
    column->addLayout(header);
    const MetadataField field = info.field;
    if (info.editorHeight == 0) {
        auto *edit = new QLineEdit;
        edit->setObjectName(u"field:"_s + info.label);
        edit->setPlaceholderText(info.label);
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { editField(field, text); });
        m_lineEditors.insert(field, edit);
        column->addWidget(edit);
    } else {
        auto *panel = new pagesheet::FilledPanel(NamedColor::quaternaryFill, 0.35, 6);
        auto *panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(5, 5, 5, 5);
        auto *edit = new QPlainTextEdit;
        edit->setObjectName(u"field:"_s + info.label);
        edit->setFont(Theme::font(12));
        edit->setFrameShape(QFrame::NoFrame);
        edit->setBackgroundVisible(false);
        edit->viewport()->setAutoFillBackground(false);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(palette);
        edit->setFixedHeight(info.editorHeight);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, field, edit] {
            if (edit->toPlainText() != fieldValue(m_working, field)) {
                editField(field, edit->toPlainText());
            }
        });
        m_textEditors.insert(field, edit);
        panelLayout->addWidget(edit);
        column->addWidget(panel);
    }
    return row;
}

QWidget *AppStorePageView::packageCard(const AppStoreMetadataPackage &package)
{
    auto *card = new pagesheet::FilledPanel(NamedColor::quaternaryFill, 0.45, 8);
    card->setObjectName(u"packageCard:"_s + package.kind);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(textLabel(packageKindTitle(package.kind), 12, QFont::DemiBold));
    QLabel *titles = textLabel(package.metadata.title + u" \u00B7 "_s + package.metadata.subtitle, 11);
    titles->setTextFormat(Qt::PlainText);
    texts->addWidget(titles);
    QLabel *rationale = textLabel(package.rationale, 10, QFont::Normal, true);
    rationale->setTextFormat(Qt::PlainText);
    rationale->setWordWrap(true);
    // At most three lines.
    rationale->setMaximumHeight(rationale->fontMetrics().lineSpacing() * 3);
    texts->addWidget(rationale);
    row->addLayout(texts, 1);
    row->addWidget(usePackageMenu(package), 0, Qt::AlignTop);
    return card;
}

QToolButton *AppStorePageView::usePackageMenu(const AppStoreMetadataPackage &package)
{
    auto *button = new QToolButton;
    button->setObjectName(u"usePackage:"_s + package.kind);
    button->setText(u"Use Package"_s);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *menu = new QMenu(button);
    menu->addAction(u"Apply Entire Package"_s, this, [this, package] { applyPackage(package); });
    menu->addSeparator();
    for (const MetadataField field : {MetadataField::title, MetadataField::subtitle, MetadataField::keywords,
                                      MetadataField::description, MetadataField::promotionalText,
                                      MetadataField::whatsNew}) {
        menu->addAction(literalButtonText(metadataFieldLabel(field)), this, [this, package, field] { applyPackageField(package, field); });
    }
    button->setMenu(menu);
    return button;
}

// ---- state ----

std::optional<AppStorePageDraft> AppStorePageView::selectedDraft() const
{
    for (const AppStorePageDraft &draft : m_model->appStorePageDrafts()) {
        if (draft.locale == m_selectedLocale) {
            return draft;
        }
    }
    return std::nullopt;
}

std::optional<MetadataAuditResult> AppStorePageView::audit() const
{
    std::optional<AppStorePageDraft> draft = selectedDraft();
    if (!draft) {
        return std::nullopt;
    }
    draft->draft = m_working;
    return m_model->auditDraft(*draft);
}

std::optional<PublishBlocker> AppStorePageView::publishBlocker() const
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    PublishState state;
    state.temporaryApp = m_app.kind == TrackedAppKind::temporary;
    state.hasAccount = m_model->appStoreConnectAccount().has_value();
    state.hasLink = m_model->appStoreConnectAppLink().has_value();
    state.selectedDraft = draft ? &*draft : nullptr;
    state.working = m_working;
    state.publishing = m_model->publishingLocale().has_value();
    return obrel::publishBlocker(state);
}

void AppStorePageView::selectLocale(const QString &locale)
{
    if (locale == m_selectedLocale) {
        return;
    }
    m_selectedLocale = locale;
    // Unsaved edits of the previous language are dropped.
    loadWorkingFromSelectedDraft();
    refresh();
}

void AppStorePageView::editField(MetadataField field, const QString &text)
{
    fieldValue(m_working, field) = text;
    if (QLineEdit *edit = m_lineEditors.value(field); edit && edit->text() != text) {
        const QSignalBlocker blocker(edit);
        edit->setText(text);
    }
    if (QPlainTextEdit *edit = m_textEditors.value(field); edit && edit->toPlainText() != text) {
        const QSignalBlocker blocker(edit);
        edit->setPlainText(text);
    }
    workingChanged();
}

void AppStorePageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        loadPage();
    }
    placeFeedback();
}

void AppStorePageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFeedback();
}

void AppStorePageView::loadPage()
{
    if (m_languageTask) {
        m_languageTask->cancel();
    }
    m_translatingLocales.clear();
    m_failedTranslationLocales.clear();
    const auto finish = [this] {
        const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
        if (drafts.isEmpty()) {
            return;
        }
        const bool hasEnglish = std::any_of(drafts.begin(), drafts.end(),
                                            [](const AppStorePageDraft &d) { return d.locale == u"en-US"_s; });
        m_selectedLocale = hasEnglish ? u"en-US"_s : drafts.first().locale;
        loadWorkingFromSelectedDraft();
        refresh();
    };
    // Only the state at this moment decides; later loads of the mode's data go
    // through the drafts-change rule.
    if (m_model->appStorePageDrafts().isEmpty() && m_app.kind == TrackedAppKind::real
        && m_model->appStoreConnectAppLink()) {
        m_loadTask = m_model->pullAppStorePage(Completion<void>(this, finish));
    } else {
        finish();
    }
    refresh();
}

void AppStorePageView::draftsChanged()
{
    if (!m_loaded) {
        m_knownDrafts = m_model->appStorePageDrafts();
        return;
    }
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    if (drafts == m_knownDrafts) {
        return;
    }
    m_knownDrafts = drafts;
    const bool selectedExists = std::any_of(drafts.begin(), drafts.end(), [this](const AppStorePageDraft &d) {
        return d.locale == m_selectedLocale;
    });
    if (!selectedExists && !drafts.isEmpty()) {
        m_selectedLocale = drafts.first().locale;
    }
    loadWorkingFromSelectedDraft();
}

void AppStorePageView::loadWorkingFromSelectedDraft()
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    if (!draft) {
        return;
    }
    m_working = draft->draft;
    for (const MetadataFieldInfo &info : metadataFields()) {
        const QString &value = fieldValue(m_working, info.field);
        if (QLineEdit *edit = m_lineEditors.value(info.field); edit && edit->text() != value) {
            const QSignalBlocker blocker(edit);
            edit->setText(value);
        }
        if (QPlainTextEdit *edit = m_textEditors.value(info.field); edit && edit->toPlainText() != value) {
            const QSignalBlocker blocker(edit);
            edit->setPlainText(value);
        }
    }
    workingChanged();
}

void AppStorePageView::workingChanged()
{
    for (const MetadataFieldInfo &info : metadataFields()) {
        m_counters.value(info.field)->setText(fieldCounterText(info.field, fieldValue(m_working, info.field)));
    }
    refreshBanners();
    refreshAudit();
}

// ---- drawing ----

void AppStorePageView::refresh()
{
    refreshHeader();
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    if (m_model->isPullingAppStorePage() && drafts.isEmpty()) {
        m_content->setCurrentWidget(m_pullingState);
    } else if (!drafts.isEmpty()) {
        m_content->setCurrentWidget(m_split);
    } else {
        m_content->setCurrentWidget(m_emptyState);
    }
    const bool real = m_app.kind == TrackedAppKind::real;
    const bool linked = m_model->appStoreConnectAppLink().has_value();
    m_emptyMessage->setText(emptyStateMessage(!real, m_model->appStoreConnectAccount().has_value(), linked));
    m_emptyMessage->setFixedHeight(m_emptyMessage->heightForWidth(m_emptyMessage->width()));
    m_emptyPullButton->setVisible(real && linked);
    refreshSidebar();
    refreshEditor();
}

void AppStorePageView::refreshHeader()
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    m_headerSubtitle->setText(pageHeaderSubtitle(draft ? &*draft : nullptr));
    const bool real = m_app.kind == TrackedAppKind::real;
    auto *pull = static_cast<PageBusyButton *>(m_pullButton);
    pull->setBusy(m_model->isPullingAppStorePage());
    pull->setAllowed(real && m_model->appStoreConnectAppLink().has_value());
    auto *add = static_cast<PageBusyButton *>(m_addLanguagesButton);
    add->setBusy(m_isCreatingLanguages);
    add->setAllowed(!m_model->appStorePageDrafts().isEmpty());
}

void AppStorePageView::refreshSidebar()
{
    clearLayout(m_languageRows);
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    const auto &context = m_model->marketingContext();
    for (const AppStorePageDraft &draft : drafts) {
        auto *row = new LanguageRow(draft.locale, draft.locale == m_selectedLocale,
                                    [this](const QString &locale) { selectLocale(locale); });
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 3 + 4, 12, 3 + 4);
        layout->setSpacing(9);
        layout->addWidget(textLabel(AppleMetadataLocale::flag(draft.locale), 13));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *name = textLabel(AppleMetadataLocale::displayName(draft.locale), 12, QFont::Medium);
        QLabel *status = textLabel(languageStatus(draft, m_model->generatingLocale(), m_translatingLocales,
                                                  m_failedTranslationLocales),
                                   9.5, QFont::Normal, true);
        status->setObjectName(u"languageStatus"_s);
        // A narrow sidebar clips the texts rather than growing past its edge.
        for (QLabel *text : {name, status}) {
            text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(text);
        }
        layout->addLayout(texts, 1);
        if (m_model->removingAppStorePageLocale() == draft.locale || m_translatingLocales.contains(draft.locale)) {
            layout->addWidget(new CompactActivityIndicator);
        } else {
            layout->addWidget(new StatusDot(isPublishedDraft(draft) ? NamedColor::blue : NamedColor::yellow));
            if (canRemoveLocale(draft, drafts, context)) {
                auto *remove = new QToolButton;
                remove->setObjectName(u"removeLanguage"_s);
                remove->setAutoRaise(true);
                remove->setIcon(symbolIcon(u"minus.circle"_s, Theme::color(NamedColor::secondary)));
                remove->setIconSize(QSize(12, 12));
                remove->setToolTip(u"Remove "_s + AppleMetadataLocale::displayName(draft.locale));
                connect(remove, &QToolButton::clicked, this, [this, draft] { confirmRemoveLanguage(draft); });
                layout->addWidget(remove);
            }
        }
        m_languageRows->addWidget(row);
    }
    m_sidebarAddButton->setEnabled(!m_isCreatingLanguages);
}

void AppStorePageView::refreshEditor()
{
    const bool translatingSelected = m_translatingLocales.contains(m_selectedLocale);
    m_editorArea->setCurrentWidget(translatingSelected ? m_translationProgress : static_cast<QWidget *>(m_editorScroll));
    m_editorScroll->setLayoutDirection(m_selectedLocale.startsWith(u"ar"_s) ? Qt::RightToLeft : Qt::LeftToRight);
    refreshTranslationProgress();
    refreshBanners();
    refreshAudit();
    refreshPackages();

    const auto &generating = m_model->generatingLocale();
    const auto &context = m_model->marketingContext();
    auto *generate = static_cast<PageBusyButton *>(m_generateButton);
    generate->setBusy(generating == m_selectedLocale);
    generate->setAllowed(!generating && context && context->isComplete() && m_model->openAIConnection());
}

void AppStorePageView::refreshBanners()
{
    if (!m_failedBanner) {
        return;
    }
    m_failedBanner->setVisible(m_failedTranslationLocales.contains(m_selectedLocale));

    const auto &context = m_model->marketingContext();
    if (!context || !context->isComplete()) {
        m_setupBanner->setContent(u"info.circle"_s, NamedColor::orange,
                                  u"Complete App Context so the generator knows the product, audience, benefits, and verified claims."_s,
                                  u"Complete Setup"_s);
        m_setupBanner->show();
    } else if (!m_model->openAIConnection()) {
        m_setupBanner->setContent(u"key"_s, NamedColor::blue,
                                  u"Manual editing is available. Configure a shared secret key to generate optimized or localized packages."_s,
                                  u"Configure Open AI"_s);
        m_setupBanner->show();
    } else {
        m_setupBanner->hide();
    }

    const std::optional<PublishBlocker> blocker = publishBlocker();
    m_blockerBanner->hide();
    m_neutralBlocker->hide();
    if (blocker) {
        switch (blocker->banner) {
        case PublishBlockerBanner::openSettings:
            m_blockerBanner->setContent(u"lock.circle"_s, NamedColor::orange, blocker->text, u"Open Settings"_s);
            m_blockerBanner->show();
            break;
        case PublishBlockerBanner::configure:
            m_blockerBanner->setContent(u"link.badge.plus"_s, NamedColor::orange, blocker->text, u"Configure"_s);
            m_blockerBanner->show();
            break;
        case PublishBlockerBanner::pull:
            m_blockerBanner->setContent(u"arrow.down.circle"_s, NamedColor::orange, blocker->text, u"Pull from Apple"_s);
            m_blockerBanner->show();
            break;
        case PublishBlockerBanner::neutral:
            m_neutralBlockerText->setText(blocker->text);
            m_neutralBlocker->show();
            break;
        }
    }
    m_reviewButton->setEnabled(!blocker);
    m_reviewButton->setToolTip(blocker ? blocker->text : u"Review changes before sending them to App Store Connect."_s);
}

void AppStorePageView::refreshAudit()
{
    if (!m_auditRows) {
        return;
    }
    const std::optional<MetadataAuditResult> result = audit();
    m_auditGroup->setVisible(result.has_value());
    clearLayout(m_auditRows);
    if (!result) {
        return;
    }
    const auto addLabel = [this](const QString &symbol, NamedColor color, const QString &text) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new SymbolLabel(symbol, 12, color), 0, Qt::AlignTop);
        auto *label = new ThemedLabel(text, Theme::font(11), color);
        label->setObjectName(u"auditLine"_s);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        m_auditRows->addLayout(row);
    };
    if (result->issues.isEmpty()) {
        addLabel(u"checkmark.circle.fill"_s, NamedColor::green, u"No metadata-rule issues found"_s);
    }
    for (const QString &issue : result->issues) {
        addLabel(u"exclamationmark.triangle"_s, NamedColor::orange, issue);
    }
    if (!result->coveredKeywords.isEmpty()) {
        QLabel *coverage =
            textLabel(u"Tracked keyword coverage: "_s + result->coveredKeywords.join(u", "_s), 11, QFont::Normal, true);
        coverage->setObjectName(u"auditCoverage"_s);
        coverage->setWordWrap(true);
        m_auditRows->addWidget(coverage);
    }
}

void AppStorePageView::refreshPackages()
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    const QList<AppStoreMetadataPackage> packages = draft ? draft->generatedPackages : QList<AppStoreMetadataPackage>{};
    m_packagesGroup->setVisible(!packages.isEmpty());
    if (m_packagesShown && packages == m_shownPackages) {
        return;
    }
    m_packagesShown = true;
    m_shownPackages = packages;
    clearLayout(m_packageCards);
    for (const AppStoreMetadataPackage &package : packages) {
        m_packageCards->addWidget(packageCard(package));
    }
}

void AppStorePageView::refreshTranslationProgress()
{
    const QString name = AppleMetadataLocale::displayName(m_selectedLocale);
    m_translationTitle->setText(m_model->generatingLocale() == m_selectedLocale ? u"Translating "_s + name
                                                                                 : u"Waiting to translate "_s + name);
    m_translationCount->setVisible(m_translationTotalCount >= 2);
    m_translationCount->setText(QString::number(m_translationCompletedCount) + u" of "_s
                                + QString::number(m_translationTotalCount) + u" completed"_s);
}

void AppStorePageView::placeFeedback()
{
    if (!m_feedbackBanner) {
        return;
    }
    m_feedbackBanner->adjustSize();
    const QSize size = m_feedbackBanner->sizeHint();
    m_feedbackBanner->setGeometry((width() - size.width()) / 2, height() - 18 - size.height(), size.width(),
                                  size.height());
    m_feedbackBanner->raise();
}

// ---- feedback ----

void AppStorePageView::showFeedback(const QString &message)
{
    if (m_feedbackTask) {
        m_feedbackTask->cancel();
    }
    m_feedbackMessage = message;
    m_feedbackText->setText(message);
    const bool wasVisible = m_feedbackBanner->isVisible();
    m_feedbackBanner->show();
    placeFeedback();
    if (!wasVisible) {
        // Comes in from the bottom edge.
        auto *slide = new QPropertyAnimation(m_feedbackBanner, "pos", m_feedbackBanner);
        slide->setDuration(200);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(QPoint(m_feedbackBanner->x(), height()));
        slide->setEndValue(m_feedbackBanner->pos());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    Clock *clock = &m_model->clock();
    m_feedbackTask = TaskHandle::start([view = QPointer<AppStorePageView>(this), clock](Cancellation cancellation) {
        return hideFeedbackLater(view, clock, cancellation);
    });
}

QCoro::Task<void> AppStorePageView::hideFeedbackLater(QPointer<AppStorePageView> view, Clock *clock,
                                                     Cancellation cancellation)
{
    try {
        co_await clock->sleep(2400ms, cancellation);
    } catch (const CancelledError &) {
        co_return;
    }
    if (cancellation.isCancelled() || !view) {
        co_return;
    }
    view->m_feedbackMessage.reset();
    view->m_feedbackBanner->hide();
}

// ---- actions ----

void AppStorePageView::reportGuardFailure(const QString &message)
{
    m_model->present(MessageError(message));
}

void AppStorePageView::openSettingsSection(const QString &section)
{
    Defaults::shared().setSettingsSection(section);
    Q_EMIT openSettingsRequested();
}

void AppStorePageView::pullPage()
{
    m_model->pullAppStorePage();
}

void AppStorePageView::setUpAppPage()
{
    showContextSheet();
    m_model->ensureDraft(u"en-US"_s);
}

void AppStorePageView::saveContext(const AppMarketingContext &context)
{
    m_model->saveMarketingContext(context, Completion<bool>(this, [this](bool saved) {
                                      if (saved) {
                                          showFeedback(u"App context saved"_s);
                                      }
                                  }));
}

std::optional<AppStorePageDraft> AppStorePageView::workingDraft() const
{
    std::optional<AppStorePageDraft> draft = selectedDraft();
    if (draft) {
        draft->draft = m_working;
        draft->updatedAt = m_model->clock().now();
    }
    return draft;
}

void AppStorePageView::saveDraftAction(bool confirmSave)
{
    const std::optional<AppStorePageDraft> working = workingDraft();
    if (!working) {
        return;
    }
    const AppStorePageDraft &copy = *working;
    m_model->saveDraft(copy, Completion<bool>(this, [this, confirmSave](bool saved) {
                           if (saved && confirmSave) {
                               showFeedback(u"Draft saved locally"_s);
                           }
                       }));
}

void AppStorePageView::generatePackages()
{
    const std::optional<AppStorePageDraft> working = workingDraft();
    if (!working) {
        return;
    }
    const AppStorePageDraft &copy = *working;
    // The language is the one whose text was saved: a selection that changes
    // while the save runs must not redirect the generation.
    const QString locale = copy.locale;
    QPointer<AppModel> model = m_model;
    m_model->saveDraft(copy, Completion<bool>(nullptr, [model, locale](bool saved) {
                           if (saved && model) {
                               model->generateMetadata(locale, false);
                           }
                       }));
}

void AppStorePageView::reviewAndPublish()
{
    if (publishBlocker()) {
        return;
    }
    saveDraftAction(false);
    showReviewSheet();
}

void AppStorePageView::publishWorkingDraft()
{
    const std::optional<AppStorePageDraft> working = workingDraft();
    if (!working) {
        return;
    }
    const AppStorePageDraft &copy = *working;
    // Publishes the language that was stored, whatever is selected later.
    const QString locale = copy.locale;
    QPointer<AppModel> model = m_model;
    QPointer<AppStorePageView> view = this;
    m_model->saveDraft(copy, Completion<bool>(nullptr, [model, view, locale](bool saved) {
                           if (!saved || !model) {
                               return;
                           }
                           model->publishMetadata(locale, Completion<bool>(nullptr, [view](bool published) {
                                                      if (published && view) {
                                                          view->showFeedback(u"Published to App Store Connect"_s);
                                                      }
                                                  }));
                       }));
}

void AppStorePageView::applyPackage(const AppStoreMetadataPackage &package)
{
    m_working = package.metadata;
    for (const MetadataFieldInfo &info : metadataFields()) {
        editField(info.field, fieldValue(package.metadata, info.field));
    }
    saveDraftAction(true);
}

void AppStorePageView::applyPackageField(const AppStoreMetadataPackage &package, MetadataField field)
{
    editField(field, fieldValue(package.metadata, field));
}

// ---- sheets ----

void AppStorePageView::showContextSheet()
{
    if (m_contextSheet) {
        m_contextSheet->raise();
        return;
    }
    const AppMarketingContext context = m_model->currentMarketingContext().value_or(
        AppMarketingContext::makeDefaultContext(m_app, m_model->clock().now()));
    auto *sheet = new MarketingContextEditor(context, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &MarketingContextEditor::saved, this, &AppStorePageView::saveContext);
    m_contextSheet = sheet;
    sheet->open();
}

void AppStorePageView::showLocalePicker()
{
    if (m_localePicker) {
        m_localePicker->raise();
        return;
    }
    QSet<QString> existing;
    for (const AppStorePageDraft &draft : m_model->appStorePageDrafts()) {
        existing.insert(draft.locale);
    }
    auto *picker = new LocalePicker(existing, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    connect(picker, &LocalePicker::localesAdded, this, &AppStorePageView::addLanguages);
    m_localePicker = picker;
    picker->open();
}

void AppStorePageView::showReviewSheet()
{
    if (m_reviewSheet) {
        m_reviewSheet->raise();
        return;
    }
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    if (!draft) {
        return;
    }
    auto *review = new MetadataPublishReview(m_selectedLocale, draft->versionString, draft->remote, m_working, this);
    review->setAttribute(Qt::WA_DeleteOnClose);
    review->setWindowModality(Qt::WindowModal);
    connect(review, &MetadataPublishReview::publishRequested, this, &AppStorePageView::publishWorkingDraft);
    m_reviewSheet = review;
    review->open();
}

void AppStorePageView::showStoreConnectSheet()
{
    if (m_storeConnectSheet) {
        m_storeConnectSheet->raise();
        return;
    }
    auto *sheet = new AppStoreConnectConfigurationView(m_model, m_app, std::nullopt,
                                                       AppStoreConnectConfigurationView::Purpose::appStorePage, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_storeConnectSheet = sheet;
    sheet->open();
}

// ---- languages ----

void AppStorePageView::confirmRemoveLanguage(const AppStorePageDraft &draft)
{
    m_languagePendingRemoval = draft;
    const QString name = AppleMetadataLocale::displayName(draft.locale);
    const bool inStoreConnect = draft.appInfoLocalizationID || draft.versionLocalizationID;
    const ModalQuestion question{
        u"Remove "_s + name + u"?"_s,
        inStoreConnect
            ? u"This removes the language from App Store Connect and deletes its local draft. This cannot be undone."_s
            : u"This permanently deletes the local language draft."_s,
        {{u"Cancel"_s, ModalButtonRole::cancel}, {u"Remove"_s, ModalButtonRole::destructive}}};
    ModalSeam::ask(this, question, [this](const QString &button) {
        std::optional<AppStorePageDraft> pending = std::move(m_languagePendingRemoval);
        m_languagePendingRemoval.reset();
        if (button == u"Remove"_s && pending) {
            removeLanguage(*pending);
        }
    });
}

void AppStorePageView::removeLanguage(const AppStorePageDraft &draft)
{
    m_languagePendingRemoval.reset();
    const QString name = AppleMetadataLocale::displayName(draft.locale);
    m_model->removeLocale(draft.locale, Completion<bool>(this, [this, name](bool removed) {
                              if (removed) {
                                  showFeedback(name + u" removed"_s);
                              }
                          }));
}

void AppStorePageView::startLanguageTask(
    std::function<QCoro::Task<void>(QPointer<AppStorePageView>, Cancellation)> body)
{
    if (m_languageTask) {
        m_languageTask->cancel();
    }
    m_languageTask = TaskHandle::start([view = QPointer<AppStorePageView>(this), body = std::move(body)](
                                           Cancellation cancellation) { return body(view, cancellation); });
}

void AppStorePageView::addLanguages(const QStringList &codes)
{
    startLanguageTask([codes](QPointer<AppStorePageView> view, Cancellation cancellation) {
        return addLanguagesFlow(view, codes, cancellation);
    });
}

void AppStorePageView::retryTranslation()
{
    const QString locale = m_selectedLocale;
    startLanguageTask([locale](QPointer<AppStorePageView> view, Cancellation cancellation) {
        return translateLocalesFlow(view, {locale}, cancellation);
    });
}

QCoro::Task<void> AppStorePageView::addLanguagesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                    Cancellation cancellation)
{
    if (!view) {
        co_return;
    }
    AppModel *model = view->m_model;
    const auto &context = model->marketingContext();
    if (!context || !context->isComplete()) {
        view->reportGuardFailure(u"Complete and save App Context before adding translated languages."_s);
        co_return;
    }
    if (!model->openAIConnection()) {
        view->reportGuardFailure(u"Configure an Open AI secret key before adding translated languages."_s);
        co_return;
    }
    view->m_isCreatingLanguages = true;
    view->refresh();

    QStringList created;
    for (const QString &code : codes) {
        if (cancellation.isCancelled()) {
            break;
        }
        std::optional<AppStorePageDraft> draft;
        try {
            draft = co_await model->ensureDraftAsync(code);
        } catch (...) {
            model->present(std::current_exception());
        }
        if (!view) {
            co_return;
        }
        if (draft) {
            created.append(code);
        }
    }

    if (!created.isEmpty()) {
        for (const QString &code : created) {
            view->m_translatingLocales.insert(code);
        }
        view->m_selectedLocale = created.first();
        view->loadWorkingFromSelectedDraft();
        view->refresh();
        co_await translateLocalesFlow(view, created, cancellation);
        co_return;
    }
    view->m_isCreatingLanguages = false;
    view->refresh();
    if (!cancellation.isCancelled()) {
        view->reportGuardFailure(u"The selected languages could not be added."_s);
    }
}

QCoro::Task<void> AppStorePageView::translateLocalesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                        Cancellation cancellation)
{
    if (!view) {
        co_return;
    }
    AppModel *model = view->m_model;
    view->m_isCreatingLanguages = true;
    view->m_translationTotalCount = int(codes.size());
    view->m_translationCompletedCount = 0;
    for (const QString &code : codes) {
        view->m_translatingLocales.insert(code);
    }
    view->refresh();

    for (const QString &code : codes) {
        if (cancellation.isCancelled()) {
            break;
        }
        view->m_failedTranslationLocales.remove(code);
        view->refresh();
        bool translated = false;
        try {
            // The generation under way is not cancelled with the run.
            translated = co_await model->generateMetadataAsync(code, true);
        } catch (...) {
            model->present(std::current_exception());
        }
        if (!view) {
            co_return;
        }
        view->m_translatingLocales.remove(code);
        ++view->m_translationCompletedCount;
        if (translated) {
            if (view->m_selectedLocale == code) {
                view->loadWorkingFromSelectedDraft();
            }
        } else {
            view->m_failedTranslationLocales.insert(code);
        }
        view->refresh();
    }

    if (cancellation.isCancelled()) {
        for (const QString &code : codes) {
            view->m_translatingLocales.remove(code);
        }
    } else {
        const int failed = int(std::count_if(codes.begin(), codes.end(), [&view](const QString &code) {
            return view->m_failedTranslationLocales.contains(code);
        }));
        if (const auto message = translationFeedback(int(codes.size()), failed)) {
            view->showFeedback(*message);
        }
    }
    view->m_isCreatingLanguages = false;
    view->refresh();
}

} // namespace obrel
