/*
 * Builds the three settings tabs and keeps the general one in step with the stored defaults. Its
 * controls write to Defaults, whose changed signal leads through followDefaults() to
 * refreshGeneral(), which copies the stored values back into the controls; the widgets are never
 * the source. The model's error message is shown in one alert at a time, and dismissing that alert
 * clears the message. An export passes from the button to the configuration sheet, then to a model
 * task, finishExport() and the save dialog, with one flag keeping the button busy while the task
 * runs.
 */
#include "Settings/AppSettingsView.h"

#include "AppModel/AppModel.h"
#include "Platform/AnalyticsClient.h"
#include "Platform/Defaults.h"
#include "Platform/LiveAnalyticsClient.h"
#include "Settings/AppStoreConnectSettingsPane.h"
#include "Settings/KeywordExportConfigurationView.h"
#include "Settings/OpenAISettingsPane.h"
#include "Settings/SettingsControls.h"
#include "Widgets/BusyButton.h"
#include "Widgets/ViewMessages.h"
#include "Widgets/ViewStyle.h"
#include "Widgets/ErrorAlertWindows.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace obrel {

namespace {

// These bounds go to the stepper alone; refreshGeneral() writes the stored size to the label
// without clamping it.
constexpr int minimumFontSize = 10;
constexpr int maximumFontSize = 18;

QLabel *rowTitle(const QString &text, QWidget *parent, QFont::Weight weight = QFont::Medium)
{
    auto *label = new QLabel(text, parent);
    label->setFont(viewstyle::font(parent, 13, weight));
    return label;
}

} // namespace

AppSettingsView::AppSettingsView(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("appSettingsView"));
    setMinimumSize(620, 420);
    resize(760, 540);
    viewstyle::useBarBackground(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_appStoreConnectPane = new AppStoreConnectSettingsPane(model, m_tabs);
    m_openAIPane = new OpenAISettingsPane(model, m_tabs);
    m_tabs->addTab(makeGeneralTab(), QStringLiteral("Settings"));
    m_tabs->addTab(m_appStoreConnectPane, QStringLiteral("Store Connect"));
    m_tabs->addTab(m_openAIPane, QStringLiteral("Open AI"));
    // The tab symbols in the text colour of the scheme.
    auto tintTabIcons = [this] {
        const QColor color = Theme::textColor(NamedColor::primary);
        // In tab order, one symbol for each tab: the loop below indexes this array by tab, so a
        // further tab needs a further symbol or the read runs past the end.
        const QString symbols[] = {QStringLiteral("shippingbox"), QStringLiteral("apple.logo"),
                                   QStringLiteral("sparkles")};
        for (int index = 0; index < m_tabs->count(); ++index) {
            m_tabs->setTabIcon(index, symbolIcon(symbols[index], color));
        }
    };
    tintTabIcons();
    connect(&Theme::shared(), &Theme::changed, this, tintTabIcons);
    layout->addWidget(m_tabs);

    Defaults &defaults = Defaults::shared();
    // The section's enumerator value serves as the tab index, so the tabs must be added in the
    // order of the enumerators. The index is set before currentChanged is connected, which keeps
    // restoring the section from writing it back.
    m_tabs->setCurrentIndex(int(appSettingsSection(defaults.settingsSection())));
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // QTabWidget reports -1 when no tab is left, which must not reach the array.
        if (index >= 0 && index < int(std::size(allSettingsSections))) {
            setSelectedSection(allSettingsSections[index]);
        }
    });
    connect(&defaults, &Defaults::changed, this, &AppSettingsView::followDefaults);
    // Read once the turn that set it ends, as the main window's alert is.
    connect(model, &AppModel::errorMessageChanged, this, &AppSettingsView::refreshErrorAlert, Qt::QueuedConnection);
    ErrorAlertWindows::addSettingsWindow(this);
    // Needs the controls made by makeGeneralTab(), which leaves them without their stored values.
    refreshGeneral();
}

AppSettingsView::~AppSettingsView() = default;

// Builds the controls and their handlers but reads no stored value. A handler does not update the
// other controls either: the font size label, for one, changes only when refreshGeneral() runs.
QWidget *AppSettingsView::makeGeneralTab()
{
    auto *tab = new QWidget(m_tabs);
    tab->setObjectName(QStringLiteral("generalTab"));
    const SettingsPage page = makeSettingsPage(tab, 400, QMargins(0, 28, 0, 0), 26);
    QWidget *column = page.column;
    column->setFixedWidth(400);
    column->setFont(viewstyle::font(column, 13));
    QVBoxLayout *stack = page.stack;

    // Appearance
    auto *appearanceRow = new QHBoxLayout;
    appearanceRow->addWidget(rowTitle(QStringLiteral("Appearance"), column));
    appearanceRow->addStretch();
    m_appearancePicker = new QComboBox(column);
    m_appearancePicker->setObjectName(QStringLiteral("appearancePicker"));
    m_appearancePicker->setAccessibleName(QStringLiteral("Appearance"));
    m_appearancePicker->setFixedWidth(92);
    for (AppAppearance appearance : allAppearances) {
        // Items follow allAppearances, which the handler below indexes by row, while
        // refreshGeneral() selects a row by enumerator value. The array therefore has to keep the
        // enumerators' order.
        m_appearancePicker->addItem(title(appearance), rawValue(appearance));
    }
    // QComboBox emits activated only for the user's own choice, so the setCurrentIndex() in
    // refreshGeneral() does not come back here as a write.
    connect(m_appearancePicker, &QComboBox::activated, this, [this](int index) {
        Defaults::shared().setAppearance(rawValue(allAppearances[index]));
    });
    appearanceRow->addWidget(m_appearancePicker);
    stack->addLayout(appearanceRow);

    // Font size
    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(rowTitle(QStringLiteral("Font Size"), column));
    fontRow->addStretch();
    auto *fontControls = new QHBoxLayout;
    fontControls->setSpacing(12);
    m_fontSizeLabel = new QLabel(column);
    m_fontSizeLabel->setObjectName(QStringLiteral("fontSizeValue"));
    // The fixed width keeps the stepper in place while the number changes.
    m_fontSizeLabel->setFixedWidth(24);
    m_fontSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_fontSizeLabel->setFont(viewstyle::monospacedFont(column, 13));
    m_fontSizeStepper = new Stepper(minimumFontSize, maximumFontSize, column);
    m_fontSizeStepper->setObjectName(QStringLiteral("fontSizeStepper"));
    m_fontSizeStepper->setAccessibleName(QStringLiteral("Font Size"));
    connect(m_fontSizeStepper, &Stepper::stepped, this, [](int value) { Defaults::shared().setFontSize(value); });
    fontControls->addWidget(m_fontSizeLabel);
    fontControls->addWidget(m_fontSizeStepper);
    fontRow->addLayout(fontControls);
    stack->addLayout(fontRow);

    // Analytics
    auto *analyticsRow = new QHBoxLayout;
    analyticsRow->setSpacing(18);
    auto *analyticsText = new QVBoxLayout;
    analyticsText->setSpacing(4);
    analyticsText->addWidget(rowTitle(QStringLiteral("Anonymous Analytics"), column));
    auto *explanation = new QLabel(QStringLiteral("Share feature usage and reliability data. Keywords, notes, app names, "
                                                  "and credentials are never included."),
                                   column);
    explanation->setWordWrap(true);
    explanation->setFont(viewstyle::font(column, 11));
    viewstyle::makeSecondary(explanation);
    analyticsText->addWidget(explanation);
    analyticsRow->addLayout(analyticsText, 1);
    m_analyticsSwitch = new ToggleSwitch(column);
    m_analyticsSwitch->setObjectName(QStringLiteral("analyticsSwitch"));
    m_analyticsSwitch->setAccessibleName(QStringLiteral("Anonymous Analytics"));
    connect(m_analyticsSwitch, &ToggleSwitch::clicked, this, [this](bool on) {
        Defaults::shared().setAnalyticsEnabled(on);
        // Storing the flag does not reach the running client, and setAnalyticsEnabled() does not
        // store the flag, so the switch has to do both.
        setAnalyticsEnabled(on);
    });
    analyticsRow->addWidget(m_analyticsSwitch, 0, Qt::AlignTop);
    stack->addLayout(analyticsRow);

    stack->addWidget(viewstyle::divider(column));

    // Export
    auto *exportRow = new QHBoxLayout;
    auto *exportText = new QVBoxLayout;
    exportText->setSpacing(6);
    exportText->addWidget(rowTitle(QStringLiteral("Export all data"), column, QFont::DemiBold));
    auto *exportLine = new QLabel(QStringLiteral("Export all keywords to a CSV file."), column);
    exportLine->setFont(viewstyle::font(column, 11));
    viewstyle::makeSecondary(exportLine);
    exportText->addWidget(exportLine);
    exportRow->addLayout(exportText, 1);
    m_exportButton = new BusyButton(QStringLiteral("Export CSV"), column);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    connect(m_exportButton, &QPushButton::clicked, this, &AppSettingsView::showExportConfiguration);
    exportRow->addWidget(m_exportButton, 0, Qt::AlignTop);
    stack->addLayout(exportRow);
    stack->addStretch();
    return tab;
}

AppSettingsSection AppSettingsView::selectedSection() const
{
    return appSettingsSection(Defaults::shared().settingsSection());
}

// Only stores the section; the tab itself moves in followDefaults() when Defaults announces the
// change.
void AppSettingsView::setSelectedSection(AppSettingsSection section)
{
    Defaults::shared().setSettingsSection(rawValue(section));
}

void AppSettingsView::followDefaults(const QString &key)
{
    // An empty key names no single setting, so the section is read again then too.
    if (key == Defaults::settingsSectionKey || key.isEmpty()) {
        const int index = int(selectedSection());
        if (m_tabs->currentIndex() != index) {
            // Without the blocker the tab change would be reported as a user's choice and written
            // straight back to Defaults.
            const QSignalBlocker blocker(m_tabs);
            m_tabs->setCurrentIndex(index);
        }
    }
    refreshGeneral();
}

void AppSettingsView::refreshGeneral()
{
    const Defaults &defaults = Defaults::shared();
    m_appearancePicker->setCurrentIndex(int(appAppearance(defaults.appearance())));
    const int fontSize = defaults.fontSize();
    m_fontSizeLabel->setText(QString::number(fontSize));
    m_fontSizeStepper->setValue(fontSize);
    m_analyticsSwitch->setChecked(defaults.analyticsEnabled());
    // The busy state comes from a member, not from Defaults, which is why setPreparingExport() has
    // to call this method.
    m_exportButton->setBusy(m_isPreparingExport);
    m_exportButton->setEnabled(!m_isPreparingExport);
}

// Switches an existing client in or out. With no client, turning analytics on sets it up, and
// turning it off leaves nothing to do.
void AppSettingsView::setAnalyticsEnabled(bool enabled)
{
    if (AnalyticsClient *client = AnalyticsClient::shared()) {
        if (enabled) {
            client->optIn();
            // The shared client is fetched again after optIn(), so the event goes to the one
            // present by then, or nowhere if there is none.
            if (AnalyticsClient *stillThere = AnalyticsClient::shared()) {
                stillThere->track(QStringLiteral("Analytics Enabled"), {});
            }
        } else {
            client->optOut();
        }
        return;
    }
    if (enabled) {
        configureAnalytics(true);
    }
}

void AppSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // An error that arrived while the window was hidden was passed over by refreshErrorAlert(), so
    // it gets its chance now.
    refreshErrorAlert();
}

// Brings the alert in line with the model's message. No message closes an open alert, a new
// message replaces the text of the open one, and otherwise an alert opens if this window is
// visible and ErrorAlertWindows lets it show the message.
void AppSettingsView::refreshErrorAlert()
{
    const std::optional<QString> message = m_model->errorMessage();
    if (!message) {
        m_errorAlertShown = false;
        ErrorAlertWindows::closed(this);
        if (QMessageBox *box = m_errorAlert) {
            // Forgotten before close(), so whatever closing sets off finds no alert recorded.
            m_errorAlert = nullptr;
            box->close();
        }
        return;
    }
    if (m_errorAlertShown) {
        // The flag can be set while the pointer is null, as it is until ask() has returned.
        if (m_errorAlert) {
            m_errorAlert->setInformativeText(*message);
        }
        return;
    }
    // Nothing is marked as shown here, so the next signal or showEvent() tries again.
    if (!isVisible() || !ErrorAlertWindows::shows(this, *message)) {
        return;
    }
    // Set before ask(), because m_errorAlert has no value until that call returns and a refresh in
    // between would open a second alert.
    m_errorAlertShown = true;
    ErrorAlertWindows::opened(this);
    // An empty message still counts as an error and reads "Unknown error"; only a missing one
    // means there is none.
    const ModalQuestion question{QStringLiteral("Something went wrong"),
                                 message->isEmpty() ? QStringLiteral("Unknown error") : *message,
                                 {{QStringLiteral("OK"), ModalButtonRole::cancel}}};
    // The answer may come after this view is gone, so the callback holds a guarded pointer instead
    // of this.
    QPointer<AppSettingsView> self(this);
    m_errorAlert = ModalSeam::ask(window(), question, [self](const QString &) {
        if (!self) {
            return;
        }
        ErrorAlertWindows::closed(self);
        self->m_errorAlertShown = false;
        self->m_errorAlert = nullptr;
        // The message may already be gone, as when the alert was closed because the model dropped
        // it.
        if (self->m_model->errorMessage()) {
            self->m_model->clearErrorMessage();
        }
    });
}

KeywordExportConfigurationView *AppSettingsView::exportConfigurationView() const
{
    return m_exportSheet;
}

void AppSettingsView::showExportConfiguration()
{
    // One export at a time: the button is disabled only while the file is prepared, so an open
    // sheet has to be checked for separately.
    if (m_isPreparingExport || m_exportSheet) {
        return;
    }
    QPointer<AppSettingsView> self(this);
    auto *sheet = new KeywordExportConfigurationView(
        m_model->apps(),
        [self](std::optional<QUuid> appID, QList<KeywordCSVColumn> columns) {
            if (self) {
                self->startExport(appID, std::move(columns));
            }
        },
        this);
    // The sheet destroys itself on closing, so no other code may delete it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_exportSheet = sheet;
    sheet->open();
}

// The flag is changed only through here, so the button follows at once. A successful export passes
// false twice, from finishExport() and from whenFinished(), and the second call changes nothing.
void AppSettingsView::setPreparingExport(bool preparing)
{
    m_isPreparingExport = preparing;
    refreshGeneral();
}

void AppSettingsView::startExport(std::optional<QUuid> appID, QList<KeywordCSVColumn> columns)
{
    // Set before the task is started; set afterwards, it could overwrite the false of a task that
    // had already finished and leave the button busy.
    setPreparingExport(true);
    const TaskRef task = m_model->exportKeywordsCSV(
        appID, columns, {this, [this](std::optional<QString> csv) { finishExport(std::move(csv)); }});
    // A failure or cancellation skips the completion; the button must come back all the same.
    whenFinished(task, this, [this] { setPreparingExport(false); });
}

void AppSettingsView::finishExport(std::optional<QString> csv)
{
    // The button is released before the save dialog opens: choosing a path is not part of the
    // preparation.
    setPreparingExport(false);
    if (!csv) {
        return;
    }
    // Kept in a member because the callback below may write it after this method has returned,
    // when a local would be gone.
    m_exportDocument = KeywordCSVDocument{std::move(*csv)};
    const QString name = KeywordCSVDocument::defaultFileName(m_model->clock().now());
    QPointer<AppSettingsView> self(this);
    // The dialog adds the extension before it asks about replacing a file.
    ModalSeam::saveFile(
        this, QStringLiteral("Export Keywords"), name, QStringLiteral("CSV files (*.csv)"),
        [self](std::optional<QString> path) {
            // Without a path there is nowhere to write, so the export ends without an error.
            if (!self || !path) {
                return;
            }
            // write() returns a text only when it failed; that text is handed to the model as its
            // error.
            if (const std::optional<QString> error = self->m_exportDocument.write(*path)) {
                showErrorMessage(self->m_model, *error);
                sayInWindowOf(self, self->m_model);
            }
        },
        QStringLiteral("csv"));
}

} // namespace obrel
