/*
 * Drives the App Store Connect settings pane through its fields and buttons, then checks the
 * result on both sides: what the pane shows and what the model and its store hold. The fixture
 * builds the pane over the inherited model, finds fields by their placeholder text, and queues the
 * answer to a dialog before the click that opens it. Saving and disconnecting finish later,
 * through the event loop, so the tests wait for the model and the pane to settle before they look.
 * Each test builds its own pane, but the steps inside a test lean on the state left by the ones
 * before.
 */
#include "SettingsTestSupport.h"

#include "Widgets/WriteWaitNotice.h"

#include "Connect/LiveAppStoreConnectCredentialStore.h"
#include "Settings/AppStoreConnectSettingsPane.h"
#include "Widgets/StatusLabel.h"

#include <QGroupBox>

using namespace obrel;
using namespace obrel::test;

class AppStoreConnectPaneTest : public SettingsTest {
protected:
    // The pane holds on to the model it is given here, so a test that wants another model has to
    // put it in place before calling this.
    std::unique_ptr<AppStoreConnectSettingsPane> makePane()
    {
        auto pane = std::make_unique<AppStoreConnectSettingsPane>(model.get());
        pane->resize(760, 500);
        pane->show();
        return pane;
    }
    // Matches the whole placeholder, so rewording one in the pane means changing the strings here
    // too. The result is null when nothing matches, so callers must pass a placeholder the pane
    // really has.
    static QLineEdit *field(QWidget *pane, const char *placeholder)
    {
        for (QLineEdit *edit : pane->findChildren<QLineEdit *>()) {
            if (edit->placeholderText() == QString::fromLatin1(placeholder)) {
                return edit;
            }
        }
        return nullptr;
    }
    void choose(AppStoreConnectSettingsPane &pane, const QString &path)
    {
        // The answer has to be waiting before the click, because the click is what asks for a
        // file.
        ModalSeam::answerNextFile(path);
        click(button(&pane, QStringLiteral("Choose .p8…")));
        // Gives the event loop a turn, so work the click left queued is done before the caller
        // checks the result.
        QTest::qWait(1);
    }
    void fillIDs(AppStoreConnectSettingsPane &pane)
    {
        // The spaces at both ends are deliberate: the saving test expects the stored ID to come
        // back without them.
        field(&pane, "Issuer ID")->setText(QStringLiteral("  69a6de7e-0000-47e3-e053-5b8c7c11a4d1 "));
        field(&pane, "Key ID")->setText(QStringLiteral("2X9R4HXF34"));
    }
};

// Takes one pane through its whole life: empty, refused, saved, replacing, cancelled and
// disconnected. The order matters, since each stage starts from the buttons and account the one
// before it left.
TEST_F(AppStoreConnectPaneTest, SavesAGeneratedKeyAndShowsItsSummary)
{
    auto pane = makePane();
    EXPECT_FALSE(named<StatusLabel>(pane.get(), "accountStatus")->isVisibleTo(pane.get()));
    EXPECT_EQ(field(pane.get(), "Account label")->text(), QStringLiteral("App Store Connect"));
    EXPECT_TRUE(field(pane.get(), "Issuer ID")->text().isEmpty());
    EXPECT_TRUE(showsText(pane.get(), QStringLiteral("No .p8 file selected")));
    EXPECT_TRUE(hasVisibleButton(pane.get(), QStringLiteral("Save Credentials")));
    EXPECT_FALSE(hasVisibleButton(pane.get(), QStringLiteral("Disconnect…")));
    EXPECT_FALSE(hasVisibleButton(pane.get(), QStringLiteral("Cancel")));
    screenshot(pane.get(), "store-connect-tab-empty");

    // Saving before a key is chosen sends nothing.
    click(button(pane.get(), QStringLiteral("Save Credentials")));
    // Checked with no wait after the click, so the refusal has to happen while the click is
    // handled, before any save starts.
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Choose an App Store Connect .p8 private key."));
    EXPECT_FALSE(pane->isSaving());
    // Clearing the message here lets the later check for no error speak for the real save alone.
    model->clearErrorMessage();

    fillIDs(*pane);
    // An empty label makes the save fall back to the default one, which is checked once the
    // account is stored.
    field(pane.get(), "Account label")->clear();
    choose(*pane, generateKeyFile(QStringLiteral("AuthKey_2X9R4HXF34.p8")));
    EXPECT_TRUE(showsText(pane.get(), QStringLiteral("AuthKey_2X9R4HXF34.p8")));
    click(button(pane.get(), QStringLiteral("Save Credentials")));
    // Waits for both conditions, because the checks below need the account in the model and also a
    // pane that has left its saving state.
    waitUntil([&] { return model->appStoreConnectAccount().has_value() && !pane->isSaving(); });
    EXPECT_FALSE(model->errorMessage());

    const AppStoreConnectAccount account = *model->appStoreConnectAccount();
    // Saving a key does not verify it, so a fresh account starts as unverified and the summary
    // says the same in words.
    EXPECT_EQ(account.verificationStatus, AppStoreConnectVerificationStatus::unverified);
    // Compares the whole account, so a value that reached the model but not the database would
    // show up here.
    EXPECT_EQ(store().currentAccount(), account);
    // The fields show what was stored: trimmed, and the default label.
    EXPECT_EQ(field(pane.get(), "Issuer ID")->text(), QStringLiteral("69a6de7e-0000-47e3-e053-5b8c7c11a4d1"));
    EXPECT_EQ(field(pane.get(), "Account label")->text(), QStringLiteral("App Store Connect"));
    // The first group box is disabled while a saved key is summarised and enabled again once
    // replacing starts. Using first() depends on the order of the groups, so one added ahead of it
    // would change what this checks.
    EXPECT_FALSE(pane->findChildren<QGroupBox *>().first()->isEnabled());
    const QString fingerprint = named<QLabel>(pane.get(), "fingerprint")->text();
    EXPECT_EQ(fingerprint.size(), 16);
    EXPECT_EQ(fingerprint, account.privateKeyFingerprint);
    EXPECT_EQ(named<QLabel>(pane.get(), "lastVerified")->text(), QStringLiteral("Not verified yet"));
    EXPECT_EQ(named<StatusLabel>(pane.get(), "accountStatus")->text(), QStringLiteral("Saved"));
    EXPECT_TRUE(hasVisibleButton(pane.get(), QStringLiteral("Disconnect…")));
    EXPECT_FALSE(hasVisibleButton(pane.get(), QStringLiteral("Save Credentials")));
    screenshot(pane.get(), "store-connect-tab-saved");

    // Replace, choose another file, cancel: the summary comes back and the
    // chosen name is forgotten.
    click(button(pane.get(), QStringLiteral("Replace Key…")));
    EXPECT_TRUE(pane->findChildren<QGroupBox *>().first()->isEnabled());
    EXPECT_TRUE(hasVisibleButton(pane.get(), QStringLiteral("Cancel")));
    choose(*pane, generateKeyFile(QStringLiteral("Other.p8")));
    // The new file is only chosen at this point, not saved, so cancelling still has something to
    // throw away.
    EXPECT_EQ(pane->privateKeyFilename(), QStringLiteral("Other.p8"));
    screenshot(pane.get(), "store-connect-tab-replacing");
    click(button(pane.get(), QStringLiteral("Cancel")));
    EXPECT_FALSE(pane->isReplacingKey());
    EXPECT_TRUE(pane->privateKeyFilename().isEmpty());
    // The name and the key are checked separately: a key kept after its name was cleared could
    // otherwise slip into the next replacement unseen.
    EXPECT_FALSE(pane->hasChosenKey());
    EXPECT_TRUE(hasVisibleButton(pane.get(), QStringLiteral("Replace Key…")));

    // Disconnecting asks first, then resets the fields.
    ModalSeam::answerNext(QStringLiteral("Cancel"));
    click(button(pane.get(), QStringLiteral("Disconnect…")));
    // Lets pending events run first, so that a disconnect started in spite of the answer has a
    // chance to show.
    QTest::qWait(0);
    EXPECT_TRUE(model->appStoreConnectAccount().has_value());
    ModalSeam::answerNext(QStringLiteral("Disconnect"));
    click(button(pane.get(), QStringLiteral("Disconnect…")));
    // The fields are waited for as well as the model, since the checks below read the reset pane.
    waitUntil([&] { return !model->appStoreConnectAccount() && field(pane.get(), "Issuer ID")->text().isEmpty(); });
    // The question was asked twice by now; last() takes the one that was answered with
    // "Disconnect".
    const ModalQuestion asked = ModalSeam::askedQuestions().last();
    EXPECT_EQ(asked.title, QStringLiteral("Disconnect App Store Connect?"));
    EXPECT_EQ(asked.message, QStringLiteral("This disconnects every app, removes cached Apple price points, and resets "
                                            "Apple validation. PPP plans, overrides, and publishing history remain "
                                            "unchanged."));
    EXPECT_EQ(field(pane.get(), "Account label")->text(), QStringLiteral("App Store Connect"));
    EXPECT_TRUE(showsText(pane.get(), QStringLiteral("No .p8 file selected")));
    EXPECT_FALSE(store().currentAccount());
}

// The button pressed goes with the part of the pane it stood in: focus goes
// where the work goes on (choosing the new key; back to the summary), never
// to the next button in line, the red "Disconnect…".
TEST_F(AppStoreConnectPaneTest, FocusFollowsReplacingTheKey)
{
    auto pane = makePane();
    pane->activateWindow();
    // QApplication::focusWidget() is null unless one of the application's windows is active, so
    // the test stops here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    fillIDs(*pane);
    choose(*pane, generateKeyFile(QStringLiteral("AuthKey_2X9R4HXF34.p8")));
    click(button(pane.get(), QStringLiteral("Save Credentials")));
    waitUntil([&] { return model->appStoreConnectAccount().has_value() && !pane->isSaving(); });

    // The rows run in order on the same pane: "Cancel" can be pressed in the second only because
    // the first left the pane replacing its key.
    const struct {
        const char *pressed;
        const char *focused;
        const char *shot;
    } steps[] = {
        {"Replace Key…", "Choose .p8…", "store-connect-tab-focus-after-replace"},
        {"Cancel", "Replace Key…", "store-connect-tab-focus-after-cancel"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.pressed);
        // Decoded as UTF-8 because the ellipsis in these labels is not a Latin-1 character.
        QAbstractButton *pressed = button(pane.get(), QString::fromUtf8(step.pressed));
        ASSERT_NE(pressed, nullptr);
        pressed->setFocus(Qt::TabFocusReason);
        // Pressed from the keyboard, with focus already on the button, as this is the case where
        // losing focus matters. Focus is read straight afterwards, so the pane must move it while
        // handling the key.
        QTest::keyClick(pressed, Qt::Key_Space);
        QAbstractButton *expected = button(pane.get(), QString::fromUtf8(step.focused));
        ASSERT_NE(expected, nullptr);
        auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        EXPECT_EQ(focused, expected) << "focus on " << (focused ? focused->text().toStdString() : "no button");
        screenshot(pane.get(), step.shot);
    }
}

// The IDs are the ones the saving test stores successfully, so only the chosen file can be the
// reason for a refusal.
TEST_F(AppStoreConnectPaneTest, RefusesKeysThatCannotBeUsedAndStoresNothing)
{
    auto pane = makePane();
    fillIDs(*pane);

    // A text file that names a private key only in lower case is refused at once.
    const QString lowerCase = dir.filePath(QStringLiteral("lower.p8"));
    {
        // The inner block ends the life of the QFile, which flushes and closes it before the pane
        // reads the path.
        QFile file(lowerCase);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----begin private key-----\nMIGHAgEA\n-----end private key-----\n");
    }
    choose(*pane, lowerCase);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("The App Store Connect credentials are invalid: The selected file "
                                                    "is not a PEM private key."));
    EXPECT_FALSE(pane->hasChosenKey());
    EXPECT_TRUE(showsText(pane.get(), QStringLiteral("No .p8 file selected")));
    // Without this, the message from the first file could be mistaken for one about the second.
    model->clearErrorMessage();

    // A key behind a pass phrase is refused as it is chosen, saying why,
    // never as a save that failed.
    choose(*pane, generateKeyFile(QStringLiteral("Encrypted.p8"), QStringLiteral("secret")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("The App Store Connect credentials are invalid: The selected "
                                                    "private key is protected by a pass phrase."));
    EXPECT_FALSE(pane->hasChosenKey());
    EXPECT_FALSE(pane->writeWaitNotice()->isVisible());
    EXPECT_FALSE(model->appStoreConnectAccount());
    EXPECT_FALSE(store().currentAccount());
    // The input stays for correction.
    EXPECT_EQ(field(pane.get(), "Key ID")->text(), QStringLiteral("2X9R4HXF34"));
    EXPECT_TRUE(hasVisibleButton(pane.get(), QStringLiteral("Save Credentials")));
}

// The same save against the desktop's real Secret Service: the sealing key
// goes into the keyring, the sealed private key into the database, and the
// key opens again. Run by the Secret Service harness only.
TEST_F(AppStoreConnectPaneTest, SavesThroughTheRealSecretService)
{
    if (!qEnvironmentVariableIsSet("OBREL_SECRET_SERVICE_TEST")) {
        GTEST_SKIP() << "needs the Secret Service harness";
    }
    // The clock, transport and server addresses still come from the fixture, so the keyring is the
    // part that differs from the other tests.
    AppModel::Environment environment;
    environment.clock = &clock;
    environment.transport = &transport;
    environment.appStoreConnectBaseUrl = server.baseUrl();
    environment.openAIBaseUrl = server.baseUrl();
    // Replaces the fixture's model with one on its own database file, and has to come before
    // makePane(), which passes the model to the pane.
    model = std::make_unique<AppModel>(
        std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("keyring.sqlite")), clock), environment);

    auto pane = makePane();
    fillIDs(*pane);
    const QString keyPath = generateKeyFile(QStringLiteral("AuthKey_2X9R4HXF34.p8"));
    choose(*pane, keyPath);
    click(button(pane.get(), QStringLiteral("Save Credentials")));
    // Waits only for saving to end, not for an account, so a failed save reaches the next
    // assertion and prints its message. It relies on isSaving() being true by the time the click
    // returns.
    waitUntil([&] { return !pane->isSaving(); });
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    ASSERT_TRUE(model->appStoreConnectAccount());
    EXPECT_EQ(named<QLabel>(pane.get(), "lastVerified")->text(), QStringLiteral("Not verified yet"));
    const QUuid accountID = model->appStoreConnectAccount()->id;
    const std::optional<QByteArray> sealed = store().encryptedPrivateKey(accountID);
    ASSERT_TRUE(sealed);
    QFile file(keyPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString pem = QString::fromUtf8(file.readAll());
    // Looks for the key file's full text in the stored bytes, which would be found if the key had
    // been written unsealed.
    EXPECT_FALSE(sealed->contains(pem.toUtf8()));
    // Both sides are trimmed, so a difference in the final line break does not count.
    EXPECT_EQ(run(model->appStoreConnectCredentialStore().privateKeyPEM(accountID)).trimmed(), pem.trimmed());
}
