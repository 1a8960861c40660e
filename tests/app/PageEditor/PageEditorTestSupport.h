/*
 * Runs the page editor's model against a temporary database and a loopback server that plays the
 * remote services. The fixture's constructor wires every service address to that server, and
 * answer() picks each reply by request path. A test may first change the served page or the
 * failing locales, then calls seed() to write the app's data and select its page, and then shows a
 * view. settle() has to follow an action whose effects run in tasks or requests before a test
 * checks them.
 */
#pragma once

// A real model over a real store, with App Store Connect and OpenAI played by
// one loopback server, for the page editor's views.
#include "../../core/PageSync/PageSyncTestSupport.h"
#include "../../core/Generation/OpenAITestSupport.h"

#include "AppModel/AppModel.h"
#include "Connect/LiveAppStoreConnectCredentialStore.h"
#include "Model/JsonText.h"
#include "PageEditor/AppStorePageView.h"
#include "Storage/DatabaseStore.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include "ServiceReplies.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace obrel::test {

using namespace Qt::StringLiterals;

// What the seeded app has.
struct PageSetup {
    bool temporary = false;
    bool account = true;
    // Takes effect only together with an account, since the link is stored under the account's id.
    bool link = true;
    bool context = true;
    bool openAI = true;
};

// Members are destroyed in reverse order, so the model goes before the secrets, clock, server and
// folder that it was built on. Keep it declared after them.
struct PageEditorFixture {
    QTemporaryDir folder;
    LoopbackServer server;
    ManualClock clock;
    InMemorySecretStore secrets;
    std::unique_ptr<AppModel> model;
    StoreConnectPage page;
    // OpenAI: the target locales of the generation requests, in order; a
    // locale listed in `failingLocales` gets an error reply.
    QStringList generationLocales;
    QSet<QString> failingLocales;
    TrackedApp app;

    PageEditorFixture()
    {
        // A fixed theme and font size keep layout and screenshots independent of what an earlier
        // test applied.
        Theme::shared().apply(u"light"_s, 13);
        clock.setAutoAdvance(false);
        // The handler captures the fixture itself, so the fixture must stay at one address while
        // the server can call it.
        server.setHandler([this](const RecordedRequest &request) { return answer(request); });
        AppModel::Environment environment;
        environment.clock = &clock;
        environment.secrets = &secrets;
        environment.appStoreConnectBaseUrl = QUrl(server.baseUrl().toString() + u"/"_s);
        environment.openAIBaseUrl = server.baseUrl();
        // A start-up load stays on the loopback too.
        environment.backendUrl = server.baseUrl();
        environment.appleServiceBaseUrl = server.baseUrl();
        environment.appleWebBaseUrl = server.baseUrl();
        // Captures the path by value, so the function does not depend on a live reference to the
        // folder.
        environment.supportDirectories = [dir = folder.path()] { return QStringList{dir}; };
        auto store = std::make_unique<DatabaseStore>(folder.filePath(QStringLiteral("obrel.sqlite")), clock);
        model = std::make_unique<AppModel>(std::move(store), environment);
        // The modal answers and recorded questions are shared by the whole process; resetting them
        // here and in the destructor keeps one test's dialogs out of the next.
        ModalSeam::reset();
    }

    ~PageEditorFixture()
    {
        ModalSeam::reset();
        // Pending work finishes while all members still exist. The served page is destroyed before
        // the model and the server, and answer() reads it.
        runSync(model->settle());
    }

    // The first matching path wins. The served page is asked only after the fixed paths, and
    // whatever it does not know gets a 404.
    StubResponse answer(const RecordedRequest &request)
    {
        if (request.path() == u"/v1/responses") {
            // Takes the locale from the prompt text: "for locale fr-FR:" yields fr-FR. Only
            // letters and hyphens match, and without a match the locale is an empty string.
            static const QRegularExpression target(QStringLiteral("for locale ([A-Za-z-]+):"));
            const QString locale = target.match(QString::fromUtf8(request.body)).captured(1);
            // Recorded before the failure check, so failed requests are listed too and a retry
            // adds the locale again.
            generationLocales.append(locale);
            if (failingLocales.contains(locale)) {
                return StubResponse::json(R"({"error": {"message": "overloaded"}})", 500);
            }
            return StubResponse::json(packagesReply(locale));
        }
        if (request.path() == u"/api/query") {
            return StubResponse::json(purchasingPowerDataset());
        }
        if (request.path() == u"/search" || request.path() == u"/lookup") {
            return StubResponse::json(resultsBody(nlohmann::json::array()));
        }
        if (request.path() == u"/v1/models") {
            return StubResponse::json(R"({"data": [{"id": "gpt-5.4"}]})");
        }
        if (auto reply = page.answer(request)) {
            return *reply;
        }
        return StubResponse::json("{}", 404);
    }

    // Puts an app with what `setup` asks for into the store and services,
    // then selects its App Store page the way the workspace does.
    void seed(PageSetup setup = PageSetup())
    {
        DatabaseStore &store = model->database();
        if (setup.temporary) {
            app = store.createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        } else {
            AppleApp result;
            result.trackID = 1234567890;
            result.name = u"Focus Timer"_s;
            result.bundleID = u"com.example.focus"_s;
            app = store.addApp(result, ApplePlatform::iPhone, Storefront::unitedStates());
        }
        // Needs the id of the app created above, whichever branch made it.
        store.insertKeywords({u"focus timer"_s, u"habit"_s}, app.id, Storefront::unitedStates(), clock.now());
        if (setup.account) {
            QFile key(QStringLiteral(OBREL_TEST_DATA_DIR "/pagesync/signing-key.p8"));
            key.open(QIODevice::ReadOnly);
            const AppStoreConnectAccount account = runSync(model->appStoreConnectCredentialStore().saveCredentials(
                {u"Team key"_s, u"69a6de70-03db-47e3-e053-5b8c7c11a4d1"_s, u"2X9R4HXF34"_s,
                 QString::fromLatin1(key.readAll()), u"AuthKey_2X9R4HXF34.p8"_s, std::nullopt}));
            if (setup.link) {
                store.linkApp(app.id, account.id, {page.appID, u"Focus Timer"_s, u"com.example.focus"_s});
            }
        }
        if (setup.context) {
            // The default context is built from the app member, so this has to come after the app
            // is assigned.
            store.saveMarketingContext(completeContext());
        }
        if (setup.openAI) {
            runSync(model->saveOpenAIKeyAsync(u"sk-test-key-0001"_s, OpenAIModel(u"gpt-5.4"_s)));
        }
        // The rows above went straight into the store, so the model has to reload before it can
        // select the app.
        runSync(model->reloadLibraryAsync());
        for (const TrackedApp &tracked : model->apps()) {
            if (tracked.id == app.id) {
                // Swaps the copy returned on creation for the model's own record, which is what
                // the views are given.
                app = tracked;
            }
        }
        runSync(model->selectAppAsync(app.id));
        runSync(model->selectModeAsync(AppModel::Mode::appStorePage));
        // Drops an error left by loading, so that a message seen later comes from the test's own
        // action.
        model->clearErrorMessage();
    }

    // Builds the context without saving it; seed() does that. Only one of the three feature
    // entries has text.
    AppMarketingContext completeContext() const
    {
        AppMarketingContext context = AppMarketingContext::makeDefaultContext(app, clock.now());
        context.productIdea = u"Timers for deep work"_s;
        context.targetAudience = u"Students"_s;
        context.problemSolved = u"Distraction"_s;
        context.primaryBenefit = u"Focus longer"_s;
        context.features = {u"Pomodoro sessions"_s, QString(), QString()};
        return context;
    }

    // Shows a page view of the seeded app and lets its load run.
    std::unique_ptr<AppStorePageView> openPage()
    {
        // The view has no parent and keeps a plain pointer to the model, so the caller owns it and
        // must destroy it before the fixture.
        auto view = std::make_unique<AppStorePageView>(model.get(), app);
        view->resize(1180, 820);
        view->show();
        settle();
        return view;
    }

    // Lets model tasks and the loopback server finish their work.
    void settle()
    {
        // The first drain delivers queued events that may start model work; the last one delivers
        // what the finished work posted to the views.
        drainEvents();
        runSync(model->settle());
        drainEvents();
    }

    // Requests as "METHOD /path", App Store Connect's only.
    QStringList storeConnectTrail() const
    {
        QStringList lines;
        for (const auto &request : server.requests()) {
            // Leaves out the two OpenAI paths by prefix. Requests to any other path on the shared
            // server stay in the list, in the order the server reports them.
            if (!request.path().startsWith(u"/v1/responses") && !request.path().startsWith(u"/v1/models")) {
                lines.append(QString::fromLatin1(request.method) + u' ' + request.path());
            }
        }
        return lines;
    }
};

} // namespace obrel::test
