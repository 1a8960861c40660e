/*
 * Builds the settings pane where one App Store Connect key is entered, saved, replaced or
 * disconnected. What it shows depends on whether the model holds an account and whether
 * m_isReplacingKey is set, and refresh() turns both into visible widgets after a change.
 * fillFromAccount() copies the account into the text fields and keeps that copy in m_filledFrom,
 * the baseline for spotting typed changes and part of what a save hands over. A chosen key waits
 * in m_privateKeyPEM until saveCredentials() passes it to the model, with SheetSave and the wait
 * notice following the write. Results arrive later through callbacks, so the fields must stay as
 * they are while a save waits or after it failed.
 */
#include "Settings/AppStoreConnectSettingsPane.h"

#include "AppModel/AppModel.h"
#include "Settings/PrivateKeyFile.h"
#include "Settings/SettingsControls.h"
#include "Widgets/BusyButton.h"
#include "Widgets/StatusLabel.h"
#include "Widgets/ViewMessages.h"
#include "Widgets/ViewStyle.h"
#include "Widgets/Formatting.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SheetSave.h"
#include "Widgets/WriteWaitNotice.h"

#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The label a form without an account starts with. The typed check compares against it, so a form
// left at this text does not count as edited.
const QString defaultLabel = QStringLiteral("App Store Connect");

// Builds one row of the key form. The accessible name repeats the placeholder because the
// placeholder is no longer shown once the field has text.
QLineEdit *plainField(const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    viewstyle::makePlainField(field);
    field->setContentsMargins(0, 7, 0, 7);
    return field;
}

// Builds a read-only value for the saved key's summary. Its text can be selected with the mouse,
// which a plain QLabel does not allow, so the fingerprint can be copied.
QLabel *summaryValue(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// Creates the widgets first, then the connections and the save draft, and calls refresh() last,
// because refresh() reads and changes widgets from all sections.
AppStoreConnectSettingsPane::AppStoreConnectSettingsPane(AppModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("appStoreConnectSettingsPane"));
    const SettingsPage pageFrame = makeSettingsPage(this, 560, QMargins(28, 24, 28, 24), 20);
    QWidget *column = pageFrame.column;
    QVBoxLayout *stack = pageFrame.stack;

    // Header
    auto *header = new QHBoxLayout;
    auto *headerText = new QVBoxLayout;
    headerText->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Store Connect Credentials"), column);
    title->setFont(viewstyle::font(column, 14, QFont::DemiBold));
    auto *subtitle = new QLabel(QStringLiteral("One Team API key is securely shared by all apps on this Mac."), column);
    subtitle->setFont(viewstyle::font(column, 11.5));
    subtitle->setWordWrap(true);
    viewstyle::makeSecondary(subtitle);
    headerText->addWidget(title);
    headerText->addWidget(subtitle);
    header->addLayout(headerText, 1);
    m_status = new StatusLabel(column);
    m_status->setObjectName(QStringLiteral("accountStatus"));
    m_status->setTextFont(viewstyle::font(column, 11, QFont::DemiBold));
    m_status->setSymbolSize(11);
    header->addWidget(m_status, 0, Qt::AlignTop);
    stack->addLayout(header);

    // Team API Key
    m_teamKeyBox = new QGroupBox(QStringLiteral("Team API Key"), column);
    auto *teamLayout = new QVBoxLayout(m_teamKeyBox);
    teamLayout->setContentsMargins(10, 4, 10, 4);
    teamLayout->setSpacing(0);
    m_label = plainField(QStringLiteral("Account label"), m_teamKeyBox);
    m_label->setText(defaultLabel);
    m_issuerID = plainField(QStringLiteral("Issuer ID"), m_teamKeyBox);
    m_keyID = plainField(QStringLiteral("Key ID"), m_teamKeyBox);
    teamLayout->addWidget(m_label);
    teamLayout->addWidget(viewstyle::divider(m_teamKeyBox));
    teamLayout->addWidget(m_issuerID);
    teamLayout->addWidget(viewstyle::divider(m_teamKeyBox));
    teamLayout->addWidget(m_keyID);
    stack->addWidget(m_teamKeyBox);

    // Signing Key
    auto *signingBox = new QGroupBox(QStringLiteral("Signing Key"), column);
    auto *signingLayout = new QVBoxLayout(signingBox);
    signingLayout->setContentsMargins(8, 8, 8, 8);
    // The summary and the key chooser below share this group box. Both are added to the layout,
    // and refresh() shows exactly one of them at a time.
    auto *summary = new QWidget(signingBox);
    summary->setObjectName(QStringLiteral("keySummary"));
    // Child labels without a font of their own inherit this one, so the rows need no font calls.
    summary->setFont(viewstyle::font(summary, 12));
    auto *summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(10);
    auto *rows = new QFormLayout;
    rows->setLabelAlignment(Qt::AlignLeft);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows->setVerticalSpacing(10);
    m_summaryFilename = summaryValue(summary);
    m_summaryFingerprint = summaryValue(summary);
    m_summaryFingerprint->setObjectName(QStringLiteral("fingerprint"));
    m_summaryLastVerified = summaryValue(summary);
    m_summaryLastVerified->setObjectName(QStringLiteral("lastVerified"));
    rows->addRow(QStringLiteral("Private key"), m_summaryFilename);
    rows->addRow(QStringLiteral("Fingerprint"), m_summaryFingerprint);
    rows->addRow(QStringLiteral("Last verified"), m_summaryLastVerified);
    summaryLayout->addLayout(rows);
    auto *replaceButton = new QPushButton(QStringLiteral("Replace Key…"), summary);
    replaceButton->setAutoDefault(false);
    summaryLayout->addWidget(replaceButton, 0, Qt::AlignLeft);
    signingLayout->addWidget(summary);
    m_keySummary = summary;

    auto *chooser = new QWidget(signingBox);
    chooser->setObjectName(QStringLiteral("keyChooser"));
    chooser->setFont(viewstyle::font(chooser, 12));
    auto *chooserLayout = new QHBoxLayout(chooser);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    auto *chooserText = new QVBoxLayout;
    chooserText->setSpacing(3);
    m_chosenFilename = new QLabel(chooser);
    m_chosenFilename->setObjectName(QStringLiteral("chosenFilename"));
    auto *caption = new QLabel(QStringLiteral("The key is encrypted before it is stored in SQLite."), chooser);
    caption->setFont(viewstyle::font(chooser, 10));
    viewstyle::makeSecondary(caption);
    chooserText->addWidget(m_chosenFilename);
    chooserText->addWidget(caption);
    chooserLayout->addLayout(chooserText, 1);
    auto *chooseButton = new QPushButton(QStringLiteral("Choose .p8…"), chooser);
    chooseButton->setAutoDefault(false);
    // Kept as a member so that replaceKey() can move the keyboard focus here.
    m_chooseButton = chooseButton;
    chooserLayout->addWidget(chooseButton, 0, Qt::AlignVCenter);
    signingLayout->addWidget(chooser);
    m_keyChooser = chooser;
    stack->addWidget(signingBox);

    // Actions
    auto *actions = new QHBoxLayout;
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect…"), column);
    viewstyle::makeDestructive(m_disconnectButton);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), column);
    m_saveButton = new BusyButton(QStringLiteral("Save Credentials"), column);
    viewstyle::makeProminent(m_saveButton);
    // Inside a dialog, push buttons are auto-default unless told otherwise, and Enter in a text
    // field could then press one of them. The cast gives the list a single element type.
    for (QPushButton *button : {m_disconnectButton, m_cancelButton, static_cast<QPushButton *>(m_saveButton)}) {
        button->setAutoDefault(false);
    }
    actions->addWidget(m_disconnectButton);
    actions->addStretch();
    actions->addWidget(m_cancelButton);
    actions->addWidget(m_saveButton);
    stack->addLayout(actions);
    m_waitNotice = new WriteWaitNotice(column);
    m_saving = new SheetSave(m_waitNotice);
    m_saving->setModel(model);
    stack->addWidget(m_waitNotice);
    stack->addStretch();

    connect(replaceButton, &QPushButton::clicked, this, &AppStoreConnectSettingsPane::replaceKey);
    connect(chooseButton, &QPushButton::clicked, this, &AppStoreConnectSettingsPane::chooseKey);
    connect(m_disconnectButton, &QPushButton::clicked, this, &AppStoreConnectSettingsPane::confirmDisconnect);
    connect(m_cancelButton, &QPushButton::clicked, this, &AppStoreConnectSettingsPane::cancelReplacing);
    connect(m_saveButton, &QPushButton::clicked, this, &AppStoreConnectSettingsPane::saveCredentials);
    connect(model, &AppModel::appStoreConnectAccountChanged, this, [this] {
        // A hidden pane skips the fill, since showEvent() does it when the pane is next shown. The
        // widgets' state is still brought up to date.
        if (isVisible()) {
            fillFromAccount();
        }
        refresh();
    });
    // A key save that waits or failed shows here: its fields and its key.
    SheetSave::Draft draft{QStringLiteral("key"), m_saveButton,
                                 {m_label, m_issuerID, m_keyID, m_keyChooser},
                                 {m_disconnectButton, replaceButton, chooseButton}};
    // Packs the form into five values: label, issuer ID, key ID, key text and file name. The order
    // must match the indexes in draft.write. A missing key is stored as an invalid QVariant, which
    // keeps it distinct from a key with empty text.
    draft.read = [this] {
        return QVariant(QVariantList{m_label->text(), m_issuerID->text(), m_keyID->text(),
                                     m_privateKeyPEM ? QVariant(*m_privateKeyPEM) : QVariant(),
                                     m_privateKeyFilename});
    };
    // Puts a packed form back into the pane. Content without exactly five values is ignored as a
    // whole, so the form is never half restored.
    draft.write = [this](const QVariant &content) {
        const QVariantList values = content.toList();
        if (values.size() != 5) {
            return;
        }
        m_label->setText(values[0].toString());
        m_issuerID->setText(values[1].toString());
        m_keyID->setText(values[2].toString());
        m_privateKeyPEM = values[3].isValid() ? std::optional(values[3].toString()) : std::nullopt;
        m_privateKeyFilename = values[4].toString();
        // With an account saved, refresh() would show the summary and hide the restored key, so
        // the pane goes into replacing mode. Without an account the form is shown anyway and the
        // flag stays false.
        m_isReplacingKey = m_model->appStoreConnectAccount().has_value();
        refresh();
    };
    draft.name = [] { return QStringLiteral("the App Store Connect key"); };
    // Typed: a form that takes typing, holding other than what it was filled
    // with. The saved key's summary takes none.
    draft.typed = [this] {
        if (m_model->appStoreConnectAccount() && !m_isReplacingKey) {
            return false;
        }
        const std::optional<AppStoreConnectAccount> &filled = m_filledFrom;
        // A chosen key counts as typed on its own, even with all three fields unchanged. For
        // example, with no account, the default label and two blank IDs give false, and entering a
        // single character as Key ID gives true.
        return m_privateKeyPEM.has_value() || m_label->text() != (filled ? filled->label : defaultLabel) ||
               m_issuerID->text() != (filled ? filled->issuerID : QString()) ||
               m_keyID->text() != (filled ? filled->keyID : QString());
    };
    m_saving->setDraft(std::move(draft));
    refresh();
}

// Closing the window keeps a save still waiting: only Cancel takes it back.
// One that fails once the window is gone is said in the library's window.
AppStoreConnectSettingsPane::~AppStoreConnectSettingsPane() = default;

// The conversion to QPushButton needs the full BusyButton definition, which is included here.
QPushButton *AppStoreConnectSettingsPane::saveButton() const
{
    return m_saveButton;
}

// Reloads the account on every show, which picks up changes that arrived while the pane was
// hidden. The fill comes before refresh().
void AppStoreConnectSettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fillFromAccount();
    refresh();
}

void AppStoreConnectSettingsPane::fillFromAccount()
{
    // While a save waits the fields show what it will store; after one
    // failed, what it could not store.
    if (m_isSaving || m_waitNotice->isWaiting() || m_waitNotice->showsFailure()) {
        return;
    }
    // The baseline is taken even when there is no account, in which case it is empty and the typed
    // check falls back to the default label and blank IDs. Without an account the texts themselves
    // are left alone, so what the user has entered so far survives.
    m_filledFrom = m_model->appStoreConnectAccount();
    if (const std::optional<AppStoreConnectAccount> &account = m_model->appStoreConnectAccount()) {
        m_label->setText(account->label);
        m_issuerID->setText(account->issuerID);
        m_keyID->setText(account->keyID);
    }
}

// Derives visibility, enabled state and summary texts from the account, the replacing flag, the
// chosen file name and the wait notice. It leaves the three text fields' contents alone, so it can
// run after any state change without losing typing.
void AppStoreConnectSettingsPane::refresh()
{
    const std::optional<AppStoreConnectAccount> &account = m_model->appStoreConnectAccount();
    const bool saved = account.has_value();
    // Beside a save that failed, the saved key's badge would read as its result.
    m_status->setVisible(saved && !(m_waitNotice && m_waitNotice->showsFailure()));
    if (saved) {
        // Any status other than verified reads as "Saved", so the green badge appears only for a
        // key that was verified.
        if (account->verificationStatus == AppStoreConnectVerificationStatus::verified) {
            m_status->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Connected"), NamedColor::green);
        } else {
            m_status->set(QStringLiteral("key.fill"), QStringLiteral("Saved"), NamedColor::secondary);
        }
    }
    // Three cases follow. Account and not replacing: summary, locked fields, only Disconnect.
    // Account and replacing: chooser, open fields, all three buttons. No account and not
    // replacing: chooser, open fields, only Save.
    const bool showingSummary = saved && !m_isReplacingKey;
    m_teamKeyBox->setEnabled(!showingSummary);
    m_keySummary->setVisible(showingSummary);
    m_keyChooser->setVisible(!showingSummary);
    if (saved) {
        m_summaryFilename->setText(account->privateKeyFilename);
        m_summaryFingerprint->setText(account->privateKeyFingerprint);
        // The date is optional: a stored key may not have been verified yet, and the value may be
        // read only when it is there.
        m_summaryLastVerified->setText(account->lastVerifiedAt
                                           ? dateText(*account->lastVerifiedAt, DateStyle::abbreviated,
                                                      TimeStyle::shortened)
                                           : QStringLiteral("Not verified yet"));
    }
    m_chosenFilename->setText(m_privateKeyFilename.isEmpty() ? QStringLiteral("No .p8 file selected")
                                                             : m_privateKeyFilename);
    m_disconnectButton->setVisible(saved);
    m_cancelButton->setVisible(m_isReplacingKey);
    m_saveButton->setVisible(!saved || m_isReplacingKey);
}

void AppStoreConnectSettingsPane::chooseKey()
{
    // The answer comes through a callback that may run after the pane is gone, so it holds a
    // guarded pointer and checks it. Without a path nothing changes, and a key chosen earlier
    // stays.
    QPointer<AppStoreConnectSettingsPane> self(this);
    ModalSeam::openFile(this, QStringLiteral("Choose an App Store Connect private key"),
                        QStringLiteral("App Store Connect keys (*.p8);;All files (*)"),
                        [self](std::optional<QString> path) {
                            if (self && path) {
                                self->useKeyFile(*path);
                            }
                        });
}

void AppStoreConnectSettingsPane::useKeyFile(const QString &path)
{
    try {
        // Both members are assigned only after the read has succeeded. If it throws, the earlier
        // key and its file name stay together, and the error is shown in this pane's window.
        PrivateKeyFile file = PrivateKeyFile::read(path);
        m_privateKeyPEM = std::move(file.pem);
        m_privateKeyFilename = std::move(file.filename);
    } catch (const std::exception &error) {
        m_model->present(error);
        sayInWindowOf(this, m_model);
    }
    refresh();
}

// Starts a save and returns before its result is known. A key must have been chosen, even if only
// the label was changed; the check also makes reading *m_privateKeyPEM below valid.
void AppStoreConnectSettingsPane::saveCredentials()
{
    if (!m_privateKeyPEM) {
        showErrorMessage(m_model, QStringLiteral("Choose an App Store Connect .p8 private key."));
        sayInWindowOf(this, m_model);
        return;
    }
    // One save at a time; the fields shown are what it stores.
    if (m_isSaving || !m_saving->begin(m_saveButton, {m_label, m_issuerID, m_keyID, m_keyChooser})) {
        return;
    }
    m_isSaving = true;
    refresh();
    // Only what the user changed from what the form showed is written.
    const AppStoreConnectCredentialInput input{m_label->text(), m_issuerID->text(), m_keyID->text(),
                                               *m_privateKeyPEM, m_privateKeyFilename, m_filledFrom};
    const TaskRef task =
        m_model->saveAppStoreConnectCredentials(input, m_saving->completion<SaveResult>([this](const SaveResult &result) {
                                                    // Cleared before anything else, because
                                                    // fillFromAccount() returns early while it is set.
                                                    // On failure the key and the replacing flag are
                                                    // kept, so the user can try again without choosing
                                                    // the file anew.
                                                    m_isSaving = false;
                                                    if (!result.stored()) {
                                                        m_saving->fail(*result.failure);
                                                        refresh();
                                                        return;
                                                    }
                                                    m_saving->end();
                                                    m_isReplacingKey = false;
                                                    // Once stored, the key text is no longer needed
                                                    // here. Dropping it also stops the typed check from
                                                    // reporting an unsaved key.
                                                    m_privateKeyPEM.reset();
                                                    fillFromAccount();
                                                }));
    // Hands the task to SheetSave, through which cancelReplacing() can take the write back.
    m_saving->setWrite(task);
    whenFinished(task, this, [this] {
        // Ended without a result (taken back): the fields are the user's again.
        m_saving->end();
        m_isSaving = false;
        refresh();
    });
}

void AppStoreConnectSettingsPane::replaceKey()
{
    m_isReplacingKey = true;
    // Makes the chooser visible before the button inside it is given the focus.
    refresh();
    // The button pressed is gone with the summary: the work goes on where the
    // new key is chosen, not on the next button, "Disconnect…".
    m_chooseButton->setFocus(Qt::OtherFocusReason);
}

// Leaves replacing mode and forgets the chosen key. The write is taken back first, then the notice
// is hidden and the flags are cleared, so refresh() at the end sees the final state and shows the
// summary again if an account is saved.
void AppStoreConnectSettingsPane::cancelReplacing()
{
    // A save still waiting is taken back: nothing of it is stored.
    m_saving->cancelWrite();
    m_waitNotice->hide();
    m_isSaving = false;
    m_isReplacingKey = false;
    m_privateKeyPEM.reset();
    m_privateKeyFilename.clear();
    refresh();
}

void AppStoreConnectSettingsPane::confirmDisconnect()
{
    QPointer<AppStoreConnectSettingsPane> self(this);
    ModalSeam::ask(window(),
                   {QStringLiteral("Disconnect App Store Connect?"),
                    QStringLiteral("This disconnects every app, removes cached Apple price points, and resets Apple "
                                   "validation. PPP plans, overrides, and publishing history remain unchanged."),
                    {{QStringLiteral("Cancel"), ModalButtonRole::cancel},
                     {QStringLiteral("Disconnect"), ModalButtonRole::destructive}}},
                   [self](const QString &button) {
                       // The answer is the button's label, so this text must match the one in the
                       // list above. With a differing text, the disconnect would never start. Any
                       // other answer leaves everything as it was.
                       if (!self || button != QStringLiteral("Disconnect")) {
                           return;
                       }
                       const TaskRef task = self->m_model->disconnectAppStoreConnect();
                       whenFinished(task, self, [self] {
                           // Checked a second time because the task finishes later, and the pane
                           // may have been closed in between.
                           if (self) {
                               self->resetAfterDisconnect();
                           }
                       });
                   });
}

// Returns the form to its first-use state. The fields are cleared by hand because
// fillFromAccount() leaves them untouched when there is no account, and the old issuer and key IDs
// would otherwise stay on show.
void AppStoreConnectSettingsPane::resetAfterDisconnect()
{
    m_label->setText(defaultLabel);
    m_issuerID->clear();
    m_keyID->clear();
    m_privateKeyFilename.clear();
    m_privateKeyPEM.reset();
    m_isReplacingKey = false;
    refresh();
}

} // namespace obrel
