#include "SettingsTestSupport.h"

#include "AppModel/UserChanges.h"
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Settings/OpenAISettingsPane.h"
#include "Settings/SettingsWindowController.h"

#include "ServiceReplies.h"

#include <QMenu>
#include <QStyleOptionFrame>
#include <QPointer>

using namespace obrel;
using namespace obrel::test;

class OpenAIPaneTest : public SettingsTest {
protected:
    OpenAIPaneTest()
    {
        on(QStringLiteral("/v1/models"), [this](const RecordedRequest &) { return modelsReply; });
    }

    std::unique_ptr<OpenAISettingsPane> makePane()
    {
        auto pane = std::make_unique<OpenAISettingsPane>(model.get());
        pane->resize(760, 500);
        pane->show();
        return pane;
    }
    static QLineEdit *keyField(QWidget *pane) { return pane->findChild<QLineEdit *>(QStringLiteral("keyField")); }

    // The menu as shown: section titles, and the items under them with their
    // enabled state.
    static QStringList menuEntries(OpenAISettingsPane &pane)
    {
        QStringList entries;
        for (QAction *action : pane.modelMenu()->actions()) {
            if (action->isSeparator()) {
                entries << QStringLiteral("# ") + action->text();
            } else {
                entries << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
            }
        }
        return entries;
    }

    StubResponse modelsReply = StubResponse::json(
        R"({"data":[{"id":"text-embedding-3-small"},{"id":"o3-deep"},{"id":"whisper-1"},{"id":"gpt-7-preview"}]})");
};

TEST_F(OpenAIPaneTest, SavesAKeyAndListsTheModelsItCanUse)
{
    auto pane = makePane();
    QAbstractButton *save = button(pane.get(), QStringLiteral("Save Key"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(keyField(pane.get())->placeholderText(), QStringLiteral("API key or access token"));
    EXPECT_EQ(keyField(pane.get())->echoMode(), QLineEdit::Password);
    EXPECT_EQ(menuEntries(*pane).size(), 8);  // the section and the seven built-in models
    EXPECT_EQ(menuEntries(*pane).value(1), QStringLiteral("GPT-5.6 Luna"));
    EXPECT_FALSE(hasVisibleButton(pane.get(), QStringLiteral("Verify Connection")));
    screenshot(pane.get(), "openai-tab-empty");

    // Spaces alone: the key can be shown but not saved.
    keyField(pane.get())->setText(QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    auto *show = pane->findChild<QAbstractButton *>(QStringLiteral("showCredentialButton"));
    EXPECT_TRUE(show->isEnabled());
    click(show);
    EXPECT_EQ(keyField(pane.get())->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(show->toolTip(), QStringLiteral("Hide credential"));

    keyField(pane.get())->setText(QStringLiteral("  sk-test-key-0042 "));
    click(save);
    waitUntil([&] { return !pane->isSaving(); });
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    ASSERT_TRUE(model->openAIConnection());
    EXPECT_EQ(model->openAIConnection()->keySuffix, QStringLiteral("0042"));
    EXPECT_TRUE(keyField(pane.get())->text().isEmpty());
    EXPECT_EQ(keyField(pane.get())->placeholderText(), QStringLiteral("Enter a replacement credential"));
    EXPECT_FALSE(button(pane.get(), QStringLiteral("Replace Key"))->isEnabled());
    EXPECT_EQ(named<QLabel>(pane.get(), "statusTitle")->text(), QStringLiteral("Key saved"));
    EXPECT_EQ(named<QLabel>(pane.get(), "statusDetail")->text(), QStringLiteral("Key ending in ••••0042"));

    // Supported models first, each group in its own order; the stored model
    // leads because the fetched list lacks it.
    EXPECT_EQ(menuEntries(*pane),
              (QStringList{QStringLiteral("# Metadata generation"), QStringLiteral("GPT-5.6 Luna"),
                           QStringLiteral("gpt-7-preview"), QStringLiteral("o3-deep"),
                           QStringLiteral("# Other OpenAI models"), QStringLiteral("text-embedding-3-small (disabled)"),
                           QStringLiteral("whisper-1 (disabled)")}));
    EXPECT_EQ(named<QLabel>(pane.get(), "modelCount")->text(), QStringLiteral("5 models available to this API key"));
    QMenu *menu = pane->modelMenu();
    menu->adjustSize();
    screenshot(menu, "openai-model-menu");

    // Choosing a model with a connection stores it at once.
    pane->modelMenu()->actions().value(3)->trigger();
    EXPECT_EQ(pane->selectedModel().rawValue, QStringLiteral("o3-deep"));
    waitUntil([&] { return model->openAIConnection()->model.rawValue == QLatin1String("o3-deep"); });
    screenshot(pane.get(), "openai-tab-saved");

    ModalSeam::answerNext(QStringLiteral("Disconnect"));
    click(button(pane.get(), QStringLiteral("Disconnect")));
    waitUntil([&] { return !model->openAIConnection(); });
    EXPECT_EQ(ModalSeam::askedQuestions().last().title, QStringLiteral("Disconnect Open AI?"));
    EXPECT_TRUE(hasVisibleButton(pane.get(), QStringLiteral("Save Key")));
    EXPECT_EQ(menuEntries(*pane).size(), 8);
}

// Each placeholder of the key field reads whole (the field keeps its width
// however small the window): QLineEdit cuts a placeholder with "…" where the room it
// paints it in (its contents less its text margins and its own 2 px a side)
// is narrower than the text.
TEST_F(OpenAIPaneTest, TheKeyFieldsPlaceholdersReadWhole)
{
    auto pane = makePane();
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    QLineEdit *field = keyField(pane.get());
    const auto room = [&] {
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field)
                                             : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
        return contents.marginsRemoved(field->textMargins()).width() - 2 * 2;
    };
    const struct {
        const char *state;
        std::function<void()> reach;
        QString placeholder;
    } states[] = {
        {"no key", [] {}, QStringLiteral("API key or access token")},
        {"a key stored",
         [&] {
             field->setText(QStringLiteral("sk-test-key-0042"));
             click(button(pane.get(), QStringLiteral("Save Key")));
             waitUntil([&] { return !pane->isSaving() && model->openAIConnection().has_value(); });
         },
         QStringLiteral("Enter a replacement credential")},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.state);
        state.reach();
        field->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(field->placeholderText(), state.placeholder);
        EXPECT_EQ(field->fontMetrics().elidedText(state.placeholder, Qt::ElideRight, room()), state.placeholder)
            << room() << " px for " << field->fontMetrics().horizontalAdvance(state.placeholder) << " field " << field->width();
    }
    screenshot(pane.get(), "openai-tab-replacement-placeholder");
}

// The models are read after the key is stored: meanwhile the key is saved,
// and closing Settings or quitting has nothing to ask about.
TEST_F(OpenAIPaneTest, AKeyStoredWhileItsModelsAreReadIsNoUnsavedEdit)
{
    modelsReply.hang = true;
    auto pane = makePane();
    keyField(pane.get())->setText(QStringLiteral("sk-test-key-0042"));
    EXPECT_EQ(model->userChanges().unsaved(), QStringList{QStringLiteral("the OpenAI key")});
    click(button(pane.get(), QStringLiteral("Save Key")));
    waitUntil([&] { return model->openAIConnection().has_value(); });
    EXPECT_TRUE(pane->isSaving()) << "the models are still being read";
    EXPECT_EQ(keyField(pane.get())->text(), QString());
    EXPECT_TRUE(model->userChanges().unsaved().isEmpty());
}

TEST_F(OpenAIPaneTest, AVerificationRefusedForRateLimitsSaysWhenToRetry)
{
    auto pane = makePane();
    keyField(pane.get())->setText(QStringLiteral("sk-test-key-0042"));
    click(button(pane.get(), QStringLiteral("Save Key")));
    waitUntil([&] { return model->openAIConnection().has_value() && !pane->isSaving(); });

    modelsReply = StubResponse::json(R"({"error":{"message":"slow down"}})", 429);
    modelsReply.headers.append({QByteArray("Retry-After"), QByteArray("12")});
    click(button(pane.get(), QStringLiteral("Verify Connection")));
    EXPECT_TRUE(pane->isVerifying());
    waitUntil([&] { return !pane->isVerifying(); });
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Open AI rate-limited the request. Retry in 12 seconds."));
    EXPECT_FALSE(model->openAIConnection()->lastVerifiedAt);
    EXPECT_EQ(named<QLabel>(pane.get(), "statusTitle")->text(), QStringLiteral("Key saved"));
    model->clearErrorMessage();

    modelsReply = StubResponse::json(R"({"data":[{"id":"gpt-5.4"}]})");
    click(button(pane.get(), QStringLiteral("Verify Connection")));
    waitUntil([&] { return !pane->isVerifying(); });
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    EXPECT_EQ(named<QLabel>(pane.get(), "statusTitle")->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(named<QLabel>(pane.get(), "statusDetail")->text().startsWith(QStringLiteral("Key ending in ••••0042 · Verified ")));
    screenshot(pane.get(), "openai-tab-verified");
}

// A keyring that has not answered yet: the settings window, opened meanwhile,
// says the saved key is being read and takes no new key or model over it;
// the saved key and its model are shown once they arrive.
TEST_F(OpenAIPaneTest, TheSettingsWindowWaitsForTheSavedKeyBeingRead)
{
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    run(model->openAICredentialStore().saveKey(QStringLiteral("sk-test-key-0042"), OpenAIModel(QStringLiteral("o3-deep"))));
    Defaults::shared().setValue(Defaults::settingsSectionKey, QStringLiteral("openAI"));
    secrets.holdReads();
    const TaskRef startUp = model->start();
    waitUntil([&] { return !model->isLoading(); });
    openSettingsWindow(model.get());
    QPointer<QWidget> settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    auto *pane = settings->findChild<OpenAISettingsPane *>();
    ASSERT_NE(pane, nullptr);
    drainEvents();
    ASSERT_TRUE(pane->isVisible());

    EXPECT_TRUE(named<QWidget>(pane, "connectionStatus")->isVisible());
    EXPECT_EQ(named<QLabel>(pane, "statusTitle")->text(), QStringLiteral("Loading saved key\u2026"));
    EXPECT_TRUE(named<QWidget>(pane, "connectionLoadingIndicator")->isVisible());
    EXPECT_FALSE(named<QWidget>(pane, "modelMenuButton")->isEnabled());
    keyField(pane)->setText(QStringLiteral("sk-typed-meanwhile"));
    EXPECT_FALSE(named<QAbstractButton>(pane, "saveKeyButton")->isEnabled());
    screenshot(settings, "openai-tab-reading-key");

    secrets.releaseReads();
    waitUntil([&] { return startUp->isFinished(); });
    drainEvents();
    EXPECT_EQ(named<QLabel>(pane, "statusTitle")->text(), QStringLiteral("Key saved"));
    EXPECT_EQ(named<QLabel>(pane, "statusDetail")->text(), QStringLiteral("Key ending in ••••0042"));
    EXPECT_FALSE(named<QWidget>(pane, "connectionLoadingIndicator")->isVisible());
    EXPECT_EQ(pane->selectedModel().rawValue, QStringLiteral("o3-deep"));
    EXPECT_TRUE(named<QWidget>(pane, "modelMenuButton")->isEnabled());
    EXPECT_TRUE(named<QAbstractButton>(pane, "saveKeyButton")->isEnabled());
    EXPECT_EQ(named<QAbstractButton>(pane, "saveKeyButton")->text(), QStringLiteral("Replace Key"));
    EXPECT_EQ(run(model->openAICredentialStore().readKey()), QStringLiteral("sk-test-key-0042"));
    EXPECT_EQ(model->openAIConnection()->model.rawValue, QStringLiteral("o3-deep"));
    EXPECT_FALSE(model->errorMessage());
    delete settings.data();
}
