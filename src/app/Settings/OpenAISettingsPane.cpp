/*
 * Paints a custom model-menu button and builds the pane that saves, replaces, verifies and
 * disconnects one shared key and picks its model. Clicks call the AppModel, its change signals
 * come back to refresh, and refresh derives text, visibility and enabled state from the AppModel
 * plus the pane's own flags for showing, saving and verifying. Save and verify each set their
 * flag, start a task and drop the flag when it finishes. The chosen model is kept in the pane, so
 * it can be picked before a key exists; it is passed on at once when there is a connection,
 * otherwise together with the key.
 */
#include "Settings/OpenAISettingsPane.h"
#include "Widgets/ButtonText.h"

#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Settings/SettingsControls.h"
#include "Widgets/BusyButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/ViewMessages.h"
#include "Widgets/ViewStyle.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/Formatting.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace obrel {

OpenAIModelMenuButton::OpenAIModelMenuButton(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    // The size is fixed once here, so a longer model name is shortened in paintEvent and does not
    // resize the button.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    addFocusRing(this, 6);
    // Colours are looked up on each paint, so a repaint is all a theme change needs.
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

// The name and id are painted by hand and may be shortened, so the accessible name and the tool
// tip carry them in full.
void OpenAIModelMenuButton::setModel(const OpenAIModel &model)
{
    m_model = model;
    setAccessibleName(model.displayName());
    setToolTip(model.rawValue);
    update();
}

// Does not call the base class, so the style draws no frame, text or menu arrow of its own;
// everything visible on the button comes from here.
void OpenAIModelMenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(background, Theme::color(NamedColor::primary, isDown() ? 0.12 : 0.07));

    const QRect content = rect().adjusted(10, 0, -10, 0);
    const int chevronWidth = 9;
    const QPixmap chevron = symbolPixmap(QStringLiteral("chevron.up.chevron.down"), chevronWidth,
                                         Theme::color(NamedColor::secondary));
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a button 205 wide
    // the content spans 10 to 194, and the chevron starts at 194 - 9 + 1 = 186 and ends flush at
    // 194.
    painter.drawPixmap(content.right() - chevronWidth + 1, content.center().y() - chevronWidth / 2, chevron);

    // Keeps 9 + 7 = 16 pixels free for the chevron and a gap. With content from 10 to 194 the text
    // ends at 178, and pixels 179 to 185 stay empty.
    const QRect textRect = content.adjusted(0, 0, -(chevronWidth + 7), 0);
    const QFont nameFont = viewstyle::font(this, 12, QFont::Medium);
    const QFont idFont = viewstyle::monospacedFont(this, 9.5);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics idMetrics(idFont);
    const int total = nameMetrics.height() + 1 + idMetrics.height();
    // Centres the two lines as one block with a pixel between them. Line heights of 15 and 12 give
    // a total of 28, so in a button 40 high the block starts at (40 - 28) / 2 = 6.
    const int top = textRect.top() + (textRect.height() - total) / 2;
    painter.setFont(nameFont);
    painter.setPen(Theme::textColor(NamedColor::primary));
    // Shortening in the middle keeps both ends, so names or ids that differ only in their suffix
    // can still be told apart.
    painter.drawText(QRect(textRect.left(), top, textRect.width(), nameMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     nameMetrics.elidedText(m_model.displayName(), Qt::ElideMiddle, textRect.width()));
    painter.setFont(idFont);
    painter.setPen(Theme::textColor(NamedColor::secondary));
    painter.drawText(QRect(textRect.left(), top + nameMetrics.height() + 1, textRect.width(), idMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     idMetrics.elidedText(m_model.rawValue, Qt::ElideMiddle, textRect.width()));
}

// Connections to refresh are made only after the widgets are built, because refresh touches most
// of them through their member pointers. A new widget that refresh uses must be created before
// that point too.
OpenAISettingsPane::OpenAISettingsPane(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("openAISettingsPane"));
    const SettingsPage pageFrame = makeSettingsPage(this, 520, QMargins(36, 24, 36, 24), 22);
    QWidget *column = pageFrame.column;
    QVBoxLayout *stack = pageFrame.stack;

    // Header
    auto *header = new QVBoxLayout;
    header->setSpacing(5);
    auto *title = new QLabel(QStringLiteral("Open AI"), column);
    title->setFont(viewstyle::font(column, 14, QFont::DemiBold));
    auto *subtitle = new QLabel(
        QStringLiteral("One shared key powers App Store Page optimization and multilingual localization for every app."),
        column);
    subtitle->setFont(viewstyle::font(column, 11.5));
    subtitle->setWordWrap(true);
    viewstyle::makeSecondary(subtitle);
    header->addWidget(title);
    header->addWidget(subtitle);
    stack->addLayout(header);

    // API Connection
    auto *box = new QGroupBox(QStringLiteral("API Connection"), column);
    box->setFont(viewstyle::font(column, 12, QFont::DemiBold));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 0, 10, 0);
    boxLayout->setSpacing(0);
    const QFont rowFont = viewstyle::font(column, 12.5);

    auto *keyRow = new QWidget(box);
    keyRow->setFixedHeight(42);
    keyRow->setFont(rowFont);
    auto *keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->addWidget(new QLabel(QStringLiteral("Secret key"), keyRow));
    keyLayout->addStretch();
    // The field and its show button sit in a widget of their own, so one fixed width can cover
    // both.
    auto *keyGroup = new QWidget(keyRow);
    auto *keyGroupLayout = new QHBoxLayout(keyGroup);
    keyGroupLayout->setContentsMargins(0, 0, 0, 0);
    keyGroupLayout->setSpacing(7);
    m_keyField = new QLineEdit(keyGroup);
    m_keyField->setObjectName(QStringLiteral("keyField"));
    viewstyle::makePlainField(m_keyField);
    m_keyField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_keyField->setEchoMode(QLineEdit::Password);
    m_showButton = new QToolButton(keyGroup);
    m_showButton->setObjectName(QStringLiteral("showCredentialButton"));
    m_showButton->setAutoRaise(true);
    m_showButton->setIconSize(QSize(13, 13));
    keyGroupLayout->addWidget(m_keyField, 1);
    keyGroupLayout->addWidget(m_showButton);
    // As wide as the menu below it, or wider where a placeholder would be cut
    // off: the field's own margins (as its size hint counts them beside its
    // text) and the show button beside it included.
    m_keyField->ensurePolished();
    // Measured after polishing, so that a font set by the style is the one counted.
    const QFontMetrics keyMetrics(m_keyField->font());
    // A QLineEdit's size hint is 17 times the width of "x" plus its margins, so taking the 17 away
    // leaves the margins. With an "x" of 7 pixels and a hint of 127, that is 127 - 119 = 8.
    const int fieldMargins = m_keyField->sizeHint().width() - keyMetrics.horizontalAdvance(QLatin1Char('x')) * 17;
    // Whole pixels up from the text's exact width, which the field elides by.
    const QFontMetricsF exactMetrics(m_keyField->font());
    // The longer of the two placeholders counts, because refresh swaps them as a key is stored or
    // removed. A width of 180.2 becomes 181; rounding down would cut the text off.
    const int placeholder = int(std::ceil(
        std::max(exactMetrics.horizontalAdvance(QStringLiteral("Enter a replacement credential")),
                 exactMetrics.horizontalAdvance(QStringLiteral("API key or access token")))));
    // With a placeholder of 181, margins of 8, a spacing of 7 and a show button of 21 the sum is
    // 217, which wins over 205. Shorter text leaves the group at 205.
    keyGroup->setFixedWidth(std::max(205, placeholder + fieldMargins + keyGroupLayout->spacing()
                                              + m_showButton->sizeHint().width()));
    keyLayout->addWidget(keyGroup);
    boxLayout->addWidget(keyRow);
    boxLayout->addWidget(viewstyle::divider(box));

    auto *modelRow = new QWidget(box);
    modelRow->setFixedHeight(42);
    modelRow->setFont(rowFont);
    auto *modelLayout = new QHBoxLayout(modelRow);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->addWidget(new QLabel(QStringLiteral("Model"), modelRow));
    modelLayout->addStretch();
    m_menuButton = new OpenAIModelMenuButton(modelRow);
    m_menuButton->setObjectName(QStringLiteral("modelMenuButton"));
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent and
    // deletes it.
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    // Built as it opens: a choice must not delete the action it came from.
    connect(m_menu, &QMenu::aboutToShow, this, &OpenAISettingsPane::rebuildMenu);
    modelLayout->addWidget(m_menuButton);
    m_refreshButton = new QToolButton(modelRow);
    m_refreshButton->setObjectName(QStringLiteral("refreshModelsButton"));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setToolTip(QStringLiteral("Refresh models available to this API key"));
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh models available to this API key"));
    m_refreshButton->setFixedSize(22, 22);
    // The indicator lies inside the button, so refresh can swap the icon for it without moving the
    // row.
    auto *refreshLayout = new QHBoxLayout(m_refreshButton);
    refreshLayout->setContentsMargins(0, 0, 0, 0);
    m_refreshIndicator = new CompactActivityIndicator(m_refreshButton);
    refreshLayout->addWidget(m_refreshIndicator, 0, Qt::AlignCenter);
    modelLayout->addWidget(m_refreshButton);
    boxLayout->addWidget(modelRow);
    stack->addWidget(box);

    // Connection summary
    m_statusRow = new QWidget(column);
    m_statusRow->setObjectName(QStringLiteral("connectionStatus"));
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(10);
    m_statusIcon = new QLabel(m_statusRow);
    statusLayout->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    // Shares its place with the icon before it: refresh shows the indicator while the saved key is
    // being read and the icon otherwise.
    m_statusIndicator = new CompactActivityIndicator(m_statusRow);
    m_statusIndicator->setObjectName(QStringLiteral("connectionLoadingIndicator"));
    statusLayout->addWidget(m_statusIndicator, 0, Qt::AlignVCenter);
    auto *statusText = new QVBoxLayout;
    statusText->setSpacing(3);
    m_statusTitle = new QLabel(m_statusRow);
    m_statusTitle->setObjectName(QStringLiteral("statusTitle"));
    m_statusTitle->setFont(viewstyle::font(column, 12.5, QFont::DemiBold));
    m_statusDetail = new QLabel(m_statusRow);
    m_statusDetail->setObjectName(QStringLiteral("statusDetail"));
    m_statusDetail->setFont(viewstyle::font(column, 10.5));
    viewstyle::makeSecondary(m_statusDetail);
    statusText->addWidget(m_statusTitle);
    statusText->addWidget(m_statusDetail);
    statusLayout->addLayout(statusText, 1);
    stack->addWidget(m_statusRow);
    m_countLine = new QLabel(column);
    m_countLine->setObjectName(QStringLiteral("modelCount"));
    m_countLine->setFont(viewstyle::font(column, 10.5));
    viewstyle::makeSecondary(m_countLine);
    stack->addWidget(m_countLine);

    // Actions
    auto *actions = new QHBoxLayout;
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect"), column);
    viewstyle::makeDestructive(m_disconnectButton);
    m_verifyButton = new BusyButton(QStringLiteral("Verify Connection"), column);
    m_saveButton = new QPushButton(QStringLiteral("Save Key"), column);
    m_saveButton->setObjectName(QStringLiteral("saveKeyButton"));
    viewstyle::makeProminent(m_saveButton);
    // The cast gives the list one element type; BusyButton * beside QPushButton * would not
    // deduce. Auto-default is turned off so that Return in a dialog does not press one of these.
    for (QPushButton *button : {m_disconnectButton, static_cast<QPushButton *>(m_verifyButton), m_saveButton}) {
        button->setAutoDefault(false);
    }
    actions->addWidget(m_disconnectButton);
    actions->addStretch();
    actions->addWidget(m_verifyButton);
    actions->addWidget(m_saveButton);
    stack->addLayout(actions);

    stack->addWidget(viewstyle::divider(column));
    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    auto *lock = new SymbolLabel(QStringLiteral("lock.shield"), 12, NamedColor::secondary, column);
    auto *footerText = new QLabel(QStringLiteral("Only metadata you explicitly optimize or localize is sent to OpenAI. "
                                                 "App Store Connect credentials are never included."),
                                  column);
    footerText->setWordWrap(true);
    footerText->setFont(viewstyle::font(column, 10.5));
    viewstyle::makeSecondary(footerText);
    footer->addWidget(lock, 0, Qt::AlignTop);
    footer->addWidget(footerText, 1);
    stack->addLayout(footer);
    stack->addStretch();

    // Each edit matters to refresh, since the show button and Save are enabled by what the field
    // holds.
    connect(m_keyField, &QLineEdit::textChanged, this, &OpenAISettingsPane::refresh);
    connect(m_showButton, &QToolButton::clicked, this, [this] {
        m_isShowingCredential = !m_isShowingCredential;
        refresh();
    });
    connect(m_refreshButton, &QToolButton::clicked, this, &OpenAISettingsPane::refreshModels);
    connect(m_disconnectButton, &QPushButton::clicked, this, &OpenAISettingsPane::confirmDisconnect);
    connect(m_verifyButton, &QPushButton::clicked, this, &OpenAISettingsPane::verify);
    connect(m_saveButton, &QPushButton::clicked, this, &OpenAISettingsPane::save);
    // The three signals must have the same member-pointer type for this list to compile; one with
    // other parameters needs a connect of its own.
    for (auto signal : {&AppModel::openAIConnectionChanged, &AppModel::availableOpenAIModelsChanged,
                        &AppModel::isLoadingOpenAIModelsChanged}) {
        connect(model, signal, this, &OpenAISettingsPane::refresh);
    }
    // Saved once the connection comes, before the models are read: the key
    // typed is no longer an edit a close or a quit should ask about.
    connect(model, &AppModel::openAIConnectionChanged, this, [this] {
        // Outside a save this does nothing, so a connection change from another cause does not
        // clear a key being typed. m_savingKey is the field's text as it was when the save began.
        if (m_isSaving && m_model->openAIConnection() && m_keyField->text() == m_savingKey) {
            m_keyField->clear();
        }
    });
    // The saved model is chosen once the start-up read brings it.
    connect(model, &AppModel::isLoadingOpenAIConnectionChanged, this, [this] {
        const std::optional<OpenAIConnection> &connection = m_model->openAIConnection();
        if (!m_model->isLoadingOpenAIConnection() && connection) {
            // Set directly and not through setSelectedModel, which would send the model just read
            // straight back to the AppModel.
            m_selectedModel = connection->model;
        }
        refresh();
    });
    connect(&Theme::shared(), &Theme::changed, this, &OpenAISettingsPane::refresh);
    // A key typed and not saved is the user's change: a quit asks before it
    // goes. A saved key leaves the field empty.
    model->userChanges().watch(this, [this]() -> std::optional<QString> {
        // Text in a window that is not visible is not reported, and neither is a field with only
        // spaces, which save would refuse as well.
        if (!window()->isVisible() || m_keyField->text().trimmed().isEmpty()) {
            return std::nullopt;
        }
        return QStringLiteral("the OpenAI key");
    });
    refresh();
}

// Each time the pane is shown the selection goes back to the connection's model, or to the default
// when there is no connection. A model picked without a saved key therefore does not last past the
// next show.
void OpenAISettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const std::optional<OpenAIConnection> &connection = m_model->openAIConnection();
    setSelectedModel(connection ? connection->model : OpenAIModel::defaultModel());
}

// Common path for a menu choice and for showEvent. It does nothing when the model is unchanged, so
// merely showing the pane does not store the model again.
void OpenAISettingsPane::setSelectedModel(const OpenAIModel &model)
{
    // Until the saved connection is read, its model is not known.
    if (m_model->isLoadingOpenAIConnection()) {
        return;
    }
    // Both tests must hold for the call to be dropped: models that compare equal but have
    // different raw values still count as a change.
    if (model == m_selectedModel && model.rawValue == m_selectedModel.rawValue) {
        return;
    }
    m_selectedModel = model;
    refresh();
    // Without a connection the choice just waits in m_selectedModel until save passes it on with
    // the key.
    if (m_model->openAIConnection()) {
        m_model->setOpenAIModel(m_selectedModel);
    }
}

// Gives the menu already filled, without opening it. The next rebuild clears it, and QMenu::clear
// deletes actions the menu owns, so do not keep QAction pointers taken from it.
QMenu *OpenAISettingsPane::modelMenu()
{
    rebuildMenu();
    return m_menu;
}

// Fills the menu from the models known at this moment. Supported ones are added as they are met
// and the rest are set aside, so the two groups stay apart however the list mixes them, each in
// list order.
void OpenAISettingsPane::rebuildMenu()
{
    m_menu->clear();
    const QList<OpenAIModel> &models = m_model->availableOpenAIModels();
    m_menu->addSection(QStringLiteral("Metadata generation"));
    QList<OpenAIModel> others;
    for (const OpenAIModel &model : models) {
        if (!model.isSupportedModel()) {
            others.append(model);
            continue;
        }
        QAction *action = m_menu->addAction(literalButtonText(model.displayName()));
        action->setData(model.rawValue);
        if (model.rawValue == m_selectedModel.rawValue) {
            action->setIcon(symbolIcon(QStringLiteral("checkmark"), Theme::color(NamedColor::primary)));
            // Needed where the application or platform hides icons in menus, since the tick is the
            // only mark of the current model.
            action->setIconVisibleInMenu(true);
        }
        // The model is captured by value, because the loop variable refers into the AppModel's
        // list, which may be replaced before the action is triggered.
        connect(action, &QAction::triggered, this, [this, model] { setSelectedModel(model); });
    }
    if (!others.isEmpty()) {
        m_menu->addSection(QStringLiteral("Other OpenAI models"));
        for (const OpenAIModel &model : others) {
            QAction *action = m_menu->addAction(literalButtonText(model.rawValue));
            action->setData(model.rawValue);
            // Listed for information only: the action is disabled and has no handler, so such a
            // model cannot be picked here.
            action->setEnabled(false);
        }
    }
}

// Safe to call at any time after construction, as it recomputes everything and keeps nothing from
// the last call. It must not change the key field's text: textChanged is connected to it and would
// call it again.
void OpenAISettingsPane::refresh()
{
    const std::optional<OpenAIConnection> &connection = m_model->openAIConnection();
    const bool stored = connection.has_value();
    // The saved key is still being read: neither stored nor missing yet.
    const bool reading = m_model->isLoadingOpenAIConnection();
    m_keyField->setEchoMode(m_isShowingCredential ? QLineEdit::Normal : QLineEdit::Password);
    m_keyField->setPlaceholderText(stored ? QStringLiteral("Enter a replacement credential")
                                          : QStringLiteral("API key or access token"));
    const QString showText = m_isShowingCredential ? QStringLiteral("Hide credential") : QStringLiteral("Show credential");
    m_showButton->setIcon(symbolIcon(m_isShowingCredential ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                     Theme::color(NamedColor::secondary)));
    m_showButton->setToolTip(showText);
    m_showButton->setAccessibleName(showText);
    m_showButton->setEnabled(!m_keyField->text().isEmpty());

    m_menuButton->setModel(m_selectedModel);
    m_menuButton->setEnabled(!reading);
    const bool loading = m_model->isLoadingOpenAIModels();
    m_refreshButton->setVisible(stored);
    m_refreshButton->setEnabled(!loading);
    // The empty icon clears the button's face for the indicator, which is shown on the next line
    // under the same condition.
    m_refreshButton->setIcon(loading ? QIcon() : symbolIcon(QStringLiteral("arrow.clockwise")));
    m_refreshIndicator->setVisible(loading);

    // There are three cases: while reading, the row shows progress; with a stored key, it shows
    // the details; with neither, it is hidden along with the model count.
    m_statusRow->setVisible(stored || reading);
    m_countLine->setVisible(stored && !reading);
    m_statusIcon->setVisible(!reading);
    m_statusIndicator->setVisible(reading);
    m_statusDetail->setVisible(!reading);
    if (reading) {
        m_statusTitle->setText(QStringLiteral("Loading saved key\u2026"));
    } else if (stored) {
        // Whether a verification time exists is what separates "Connected" from "Key saved". The
        // optional is dereferenced below only under this flag.
        const bool verified = connection->lastVerifiedAt.has_value();
        m_statusIcon->setPixmap(symbolPixmap(
            verified ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"), 18,
            Theme::color(verified ? NamedColor::green : NamedColor::secondary)));
        m_statusTitle->setText(verified ? QStringLiteral("Connected") : QStringLiteral("Key saved"));
        QString detail = QStringLiteral("Key ending in ••••") + connection->keySuffix;
        if (verified) {
            detail += QStringLiteral(" · Verified ") +
                      dateText(*connection->lastVerifiedAt, DateStyle::abbreviated, TimeStyle::shortened);
        }
        m_statusDetail->setText(detail);
        m_countLine->setText(QString::number(m_model->availableOpenAIModels().size()) +
                             QStringLiteral(" models available to this API key"));
    }

    m_disconnectButton->setVisible(stored);
    m_verifyButton->setVisible(stored);
    m_verifyButton->setBusy(m_isVerifying);
    m_verifyButton->setEnabled(!m_isVerifying);
    m_saveButton->setText(stored ? QStringLiteral("Replace Key") : QStringLiteral("Save Key"));
    // The same three conditions guard save(), so change them together. Spaces alone do not enable
    // the button.
    m_saveButton->setEnabled(!m_keyField->text().trimmed().isEmpty() && !m_isSaving && !reading);
}

// Sends the typed key and the chosen model to the AppModel as one task. The key goes as typed:
// trimming is used only to test for emptiness.
void OpenAISettingsPane::save()
{
    if (m_isSaving || m_keyField->text().trimmed().isEmpty() || m_model->isLoadingOpenAIConnection()) {
        return;
    }
    // The flag and the copy of the key are set before the task starts, because the
    // openAIConnectionChanged handler needs both and may run before the task has finished.
    m_isSaving = true;
    m_savingKey = m_keyField->text();
    refresh();
    const TaskRef task = m_model->saveOpenAIKey(m_savingKey, m_selectedModel);
    whenFinished(task, this, [this] {
        if (m_model->openAIConnection()) {
            m_keyField->clear();
        }
        // Dropped however the task ended, so Save can be enabled again. If there is no connection
        // by then, the typed key is still in the field for another try.
        m_isSaving = false;
        refresh();
    });
}

// The outcome is not examined here: refresh reads it from the connection's verification time. The
// flag only keeps a second check from starting and shows the button as busy.
void OpenAISettingsPane::verify()
{
    if (m_isVerifying) {
        return;
    }
    m_isVerifying = true;
    refresh();
    const TaskRef task = m_model->verifyOpenAIConnection();
    whenFinished(task, this, [this] {
        m_isVerifying = false;
        refresh();
    });
}

// Needs no flag of its own, unlike verify: the AppModel reports the loading state, and its change
// signal brings refresh to update the button.
void OpenAISettingsPane::refreshModels()
{
    if (m_model->isLoadingOpenAIModels()) {
        return;
    }
    m_model->loadOpenAIModels(true);
}

void OpenAISettingsPane::confirmDisconnect()
{
    // The answer may come after the pane is gone. The QPointer is null by then, and the callback
    // does nothing.
    QPointer<OpenAISettingsPane> self(this);
    ModalSeam::ask(window(),
                   {QStringLiteral("Disconnect Open AI?"),
                    QStringLiteral("Generated drafts and publishing history will be preserved."),
                    {{QStringLiteral("Disconnect"), ModalButtonRole::destructive},
                     {QStringLiteral("Cancel"), ModalButtonRole::cancel}}},
                   [self](const QString &button) {
                       // The answer is matched by the button's title, so this text must stay the
                       // same as the label given above. Another answer leaves the connection as it
                       // is.
                       if (self && button == QStringLiteral("Disconnect")) {
                           self->m_model->disconnectOpenAI();
                       }
                   });
}

} // namespace obrel
