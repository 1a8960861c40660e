#pragma once

#include "Connect/AppPriceScheduleEntry.h"
#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectAppLink.h"
#include "Connect/AppStoreConnectOwnedApp.h"
#include "Connect/PricePublishRun.h"
#include "Connect/PriceValidationRun.h"
#include "Connect/TerritoryPublishResult.h"
#include "Generation/AppMarketingContext.h"
#include "Generation/AppStorePageDraft.h"
#include "Model/AppFolder.h"
#include "Model/AppleApp.h"
#include "Model/ApplePlatform.h"
#include "Model/FolderColor.h"
#include "Model/KeywordMetrics.h"
#include "Model/KeywordSnapshot.h"
#include "Model/PricingPlan.h"
#include "Model/PricingTarget.h"
#include "Model/PurchasingPowerDataset.h"
#include "Model/SubscriptionGroup.h"
#include "Model/RatingSnapshot.h"
#include "Model/Storefront.h"
#include "Model/TrackedApp.h"
#include "Model/TrackedKeyword.h"
#include "PageSync/AppStorePageSnapshot.h"
#include "Platform/Clock.h"
#include "Platform/StorageFailure.h"
#include "Platform/UserFacingError.h"
#include "Pricing/ApplePricePoint.h"
#include "Pricing/PriceLocalizationCalculating.h"
#include "Storage/DatabaseClaim.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/FileWatch.h"
#include "Storage/LibraryNotices.h"
#include "Platform/Handover.h"
#include "Storage/StoreThread.h"
#include "Storage/WriteQueue.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

class QTimer;

namespace obrel {

// The application's one SQLite database: library, keywords and snapshots,
// ratings, pricing, App Store Connect records, App Store pages and the
// response cache. Its connection (write-ahead log, foreign keys on) lives on
// the store's own thread, where every write runs; reads off that thread go
// through a read-only connection of their own. Every operation is one short
// transaction.
// Database failures are thrown as SQLite::Exception, extended code included.
class DatabaseStore {
public:
    class StoreError : public UserFacingError {
    public:
        enum class Case { applicationSupportUnavailable, appNotFound };
        explicit StoreError(Case which)
            : m_case(which)
        {
        }
        Case which() const { return m_case; }
        QString message() const override;
        bool operator==(const StoreError &other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    // A write refused by a constraint because the app or keyword it was for
    // is no longer stored (deleted while the work waited): the work ends
    // quietly. Any other refusal is a fault and is said.
    class GoneError : public DatabaseFailure {
    public:
        using DatabaseFailure::DatabaseFailure;
    };

    // A database that this run must not use; the file was left as it was, so
    // the next run, or the version that wrote it, finds it whole.
    class OpenError : public UserFacingError {
    public:
        enum class Case {
            // The file, or its folder (where the write-ahead log goes), is read-only.
            readOnly,
            // Its migration registry names migrations this version does not know.
            newerVersion,
            // Another process (or another store of this one) has it open.
            claimed,
            // Its claim could not be taken for another reason (`reason`).
            unclaimable,
            // A crash left beside it the log of another file, which cannot
            // be set aside (its folder cannot be written).
            foreignLog,
        };
        OpenError(Case which, const QString &path, const QString &reason = {})
            : m_case(which)
            , m_path(path)
            , m_reason(reason)
        {
        }
        Case which() const { return m_case; }
        QString message() const override;

    private:
        Case m_case;
        QString m_path;
        QString m_reason;
    };

    // The file at the store's path is no longer the one it opened: another
    // program put a file in its place (renamed over it or copied over it: a
    // restore, a sync) or removed it.
    class ReplacedError : public UserFacingError {
    public:
        // What `keptAs` holds: the library with the session's changes, or
        // only the log of the changes not yet in the file, when the file
        // itself was copied over.
        enum class Kept { changes, logOnly };
        // `keptAs`: where the session was kept.
        // `reopenFailure`: the file was moved or written back, and opening
        // it anew failed for this reason.
        explicit ReplacedError(const QString &path, bool removed = false,
                               const std::optional<QString> &keptAs = std::nullopt,
                               const std::optional<QString> &reopenFailure = std::nullopt, Kept kept = Kept::changes)
            : m_path(path)
            , m_removed(removed)
            , m_keptAs(keptAs)
            , m_reopenFailure(reopenFailure)
            , m_kept(kept)
        {
        }
        bool removed() const { return m_removed; }
        const std::optional<QString> &keptAs() const { return m_keptAs; }
        QString message() const override;

    private:
        QString m_path;
        bool m_removed;
        std::optional<QString> m_keptAs;
        std::optional<QString> m_reopenFailure;
        Kept m_kept;
    };

    // How long a read off the store's thread waits for another program's
    // lock: a moment, never a freeze (in the log's mode a read waits only
    // while another program recovers or truncates it).
    static constexpr int readLockWaitMilliseconds = 25;
    // How long a queued write of the program's own waits in all for another
    // program's lock before it fails. Generous: it waits on the store's
    // thread, and a backup or a sqlite3 shell may hold the lock for a while.
    // A change of the user's waits while the program runs: it was promised
    // to be saved as soon as the lock goes; a quit decides what becomes of it.
    static constexpr int lockWaitMilliseconds = 120'000;

    // The live store and, when it cannot be opened, a temporary one with the
    // message to show; or the live store with what its opening found (a log
    // set aside, a library made anew) to say once.
    struct Opening {
        std::unique_ptr<DatabaseStore> store;
        std::optional<QString> errorMessage;
    };

    // Opens or creates the database file at `path`, prepares the connection
    // and migrates it. The store holds the file's claim for its life: the one
    // given (taken by the program's start), else its own. A file another
    // claim holds, one that cannot be written or one that a newer version
    // migrated throws OpenError before anything is written to it. Every "now"
    // of the operations comes from `clock`.
    explicit DatabaseStore(const QString &path, const Clock &clock = SystemClock::shared(),
                           std::unique_ptr<DatabaseClaim> claim = nullptr);
    // Leaves no log of this file beside one put in its place.
    ~DatabaseStore();
    DatabaseStore(const DatabaseStore &) = delete;
    DatabaseStore &operator=(const DatabaseStore &) = delete;

    // "obrel/obrel.sqlite" in the user's application-data folder (created
    // 0700), with the earlier product's database copied in on first start.
    // Opened under `claim` when it is that file's.
    static std::unique_ptr<DatabaseStore> live(std::unique_ptr<DatabaseClaim> claim = nullptr);
    // The live database's path; throws StoreError when there is no
    // application-data folder.
    static QString liveFilePath();
    // Claims the live database, its folder made first (as live() does). A
    // claim that holds nothing when the folder cannot be made: opening then
    // says why.
    static std::unique_ptr<DatabaseClaim> claimLive();
    // A fresh database "obrel-<UUID>.sqlite" in the temporary directory,
    // removed with every file beside it when the store closes.
    static std::unique_ptr<DatabaseStore> temporary();
    // live(), else temporary() with "The local database could not be opened.
    // This session is using temporary storage: " and the first error. When
    // that fails too, throws std::runtime_error "Unable to initialize obrel
    // storage: " and the error; the program cannot go on. A live file that
    // another process has open is never replaced by temporary storage: its
    // OpenError is thrown.
    static Opening openLiveOrTemporary(std::unique_ptr<DatabaseClaim> claim = nullptr);

    // Copies the earlier product's database ("Quorvane/Quorvane.sqlite" in
    // `applicationSupport`) to `databaseFile` when that file does not exist
    // yet: one consistent snapshot including what is still in its
    // write-ahead log, written under a temporary name and renamed into place.
    // The earlier product's files are only read.
    static void copyLegacyDatabase(const QString &applicationSupport, const QString &databaseFile);

    static DatabaseMigrator makeMigrator();

    // Folders and apps.
    QList<AppFolder> loadFolders();
    QList<TrackedApp> loadApps();
    AppFolder createFolder(const QString &name, FolderColor color);
    void updateFolder(const AppFolder &folder);
    void deleteFolder(const QUuid &folderID);
    TrackedApp createTemporaryApp(ApplePlatform platform, const Storefront &storefront);
    // The real app already tracked for the result's App Store id, storefront
    // and platform, else a new one.
    TrackedApp addApp(const AppleApp &result, ApplePlatform platform, const Storefront &storefront);
    void moveApp(const QUuid &appID, const std::optional<QUuid> &folderID);
    // A changed bundle ID also drops the app's App Store Connect link, its
    // cached price points and the Apple mapping of its prices.
    void updateAppDetails(const QUuid &appID, const QString &name, const QString &bundleID);
    void deleteApp(const QUuid &appID);
    // Whether the app is still stored: work that waited checks before it writes.
    bool hasApp(const QUuid &appID);

    // Keywords and their daily snapshots.
    // Adds the first 100 texts (trimmed; empty ones and ones the app already
    // tracks in the storefront are skipped); returns how many were added.
    int insertKeywords(const QList<QString> &texts, const QUuid &appID, const Storefront &storefront,
                       const QDateTime &createdAt);
    void updateKeywordNotes(const QUuid &keywordID, const QString &notes);
    // All or none.
    void deleteKeyword(const QList<QUuid> &keywordIDs);
    // Newest first, each with its latest snapshot, its first five competitors
    // and the number of all of them.
    QList<TrackedKeyword> loadKeywords(const QUuid &appID);
    // With all competitors of the latest snapshot.
    std::optional<TrackedKeyword> loadKeyword(const QUuid &keywordID);
    // Whether the keyword is still stored; the ids of an app's keywords.
    bool hasKeyword(const QUuid &keywordID);
    QList<QUuid> keywordIDs(const QUuid &appID);
    // Replaces the keyword's snapshot of today; stores every result as a
    // competitor and returns the snapshot with the first five.
    KeywordSnapshot saveKeywordSnapshot(const QUuid &keywordID, const KeywordMetrics &metrics,
                                        std::optional<int> position, const QList<AppleApp> &results);

    // Ratings and the App Store response cache.
    QList<RatingSnapshot> loadRatingSnapshots(const QUuid &appID);
    // One row per app, storefront and day; the app's own storefront also
    // updates the app's latest rating.
    void saveRatingSnapshot(const TrackedApp &app, const Storefront &storefront, const QDateTime &capturedAt,
                            const AppleApp &result);
    // The body while its expiry is later than `now`.
    std::optional<QByteArray> cachedResponse(const QString &key, const QDateTime &now);
    void storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                             double timeToLiveSeconds);

    // Pricing targets, plans and cached App Store price points.
    // The app's targets, its app purchase first; creates the app-purchase
    // target when the app has none.
    QList<PricingTarget> pricingTargets(const QUuid &appID);
    // The targets as stored, in the same order; makes none (one read).
    QList<PricingTarget> storedPricingTargets(const QUuid &appID);
    // Marks every subscription target removed, then the listed ones current.
    void syncSubscriptionTargets(const QUuid &appID, const QList<SubscriptionGroup> &groups,
                                 const QDateTime &syncedAt);
    std::optional<PricingPlan> pricingPlan(const QUuid &targetID);
    // Recalculates the target's plan through `calculator` and returns it as
    // stored, in the calculator's order. The stored prices are exactly the
    // calculation: territories it no longer lists are deleted. The Apple
    // mapping of the previous prices is handed on only when the base price
    // and dataset version are unchanged.
    PricingPlan savePricingPlan(const QUuid &appID, const QUuid &targetID, const Decimal &basePriceUSD,
                                const PurchasingPowerDataset &dataset, const PriceLocalizationCalculating &calculator);
    void setOverridePrice(const QUuid &localizedPriceID, const std::optional<Decimal> &overridePrice);
    // Points fetched at most `maximumAgeSeconds` ago, cheapest first.
    QList<ApplePricePoint> cachedPricePoints(const QUuid &targetID, const QString &territoryID,
                                             double maximumAgeSeconds);
    void replaceCachedPricePoints(const PricingTarget &target, const QString &territoryID,
                                  const QList<ApplePricePoint> &points);
    void markPriceValidated(const QUuid &localizedPriceID, const ApplePricePoint &point, const QDateTime &validatedAt);
    // Marks `price` validated at `point` only while its row still asks the
    // price it was validated for (its calculated and override prices as
    // `price` holds them): false, and nothing written, when it changed.
    bool markPriceValidated(const LocalizedPrice &price, const ApplePricePoint &point, const QDateTime &validatedAt);
    void setPriceValidationError(const QUuid &localizedPriceID, const QString &message);

    // App Store Connect account, app links and price runs.
    std::optional<AppStoreConnectAccount> currentAccount();
    std::optional<QByteArray> encryptedPrivateKey(const QUuid &accountID);
    // Replaces the one account in place. Another issuer, key or fingerprint
    // also drops the account's links and the Apple mapping of linked apps.
    AppStoreConnectAccount saveAccount(const QString &label, const QString &issuerID, const QString &keyID,
                                       const QByteArray &encryptedPrivateKey, const QString &privateKeyFilename,
                                       const QString &privateKeyFingerprint);
    void updateVerificationStatus(const QUuid &accountID, bool verified);
    void deleteAccount(const QUuid &accountID);
    std::optional<AppStoreConnectAppLink> appLink(const QUuid &appID);
    // Makes the app real with App Store Connect's bundle ID and links it.
    AppStoreConnectAppLink linkApp(const QUuid &appID, const QUuid &accountID, const AppStoreConnectOwnedApp &ownedApp);
    void insertValidationRun(const PriceValidationRun &run, const QUuid &targetID);
    void updateValidationRun(const QUuid &runID, PriceValidationRun::Status status, int completedCount,
                             const std::optional<QString> &errorMessage, bool completed);
    // Records a running publish run with one pending item per entry and
    // returns it as stored.
    PricePublishRun startPublishRun(const QUuid &appID, const QUuid &planID, const PricingTarget &target,
                                    const QList<AppPriceScheduleEntry> &entries, const QString &effectiveDate,
                                    const std::optional<ExistingSubscriberPolicy> &policy);
    void updatePublishRun(const QUuid &runID, PricePublishRun::Status status,
                          const std::optional<QString> &appPriceScheduleID, const std::optional<QString> &errorMessage);
    std::optional<PricePublishRun> latestPublishRun(const QUuid &targetID);
    void updatePublishItem(const QUuid &runID, const QString &territoryID, TerritoryPublishStatus status,
                           const std::optional<QString> &appleResourceID, const std::optional<QString> &errorMessage);

    // App Store pages, marketing contexts and generation records.
    // Throws the decoding error when the stored context does not decode.
    std::optional<AppMarketingContext> marketingContext(const QUuid &appID);
    void saveMarketingContext(const AppMarketingContext &context);
    // By locale; drafts whose JSON does not decode are left out.
    QList<AppStorePageDraft> loadPageDrafts(const QUuid &appID);
    // Stores one draft over the stored one of its locale, platform and
    // version (or the locale's version-less one), keeping that one's id and,
    // with `preserveLocalEdits`, its edited texts and packages. Returns it as
    // stored.
    AppStorePageDraft savePageDrafts(const AppStorePageDraft &draft, bool preserveLocalEdits);
    void deletePageLocalization(const QUuid &draftID);
    void savePageSelection(const QUuid &appID, const AppStorePageSnapshot &snapshot, const QString &sourceLocale);
    void insertGenerationRun(const QUuid &appID, const QString &locale, const QString &model,
                             const std::optional<QString> &errorMessage, const QDateTime &at);
    // A generation run whose request is about to be sent (`running`), and its end.
    void startGenerationRun(const QUuid &runID, const QUuid &appID, const QString &locale, const QString &model,
                            const QDateTime &at);
    void endGenerationRun(const QUuid &runID, const std::optional<QString> &errorMessage, const QDateTime &at);
    // A page publish run whose texts are about to be sent (`running`, its
    // locale `publishing`), and its end.
    void startMetadataPublishRun(const QUuid &runID, const QUuid &appID, const QString &locale, const QDateTime &at);
    void endMetadataPublishRun(const QUuid &runID, const std::optional<QString> &errorMessage, const QDateTime &at,
                               const std::optional<std::pair<QString, QString>> &localizationIDs);
    // `localizationIDs`: the app-info and version localization ids.
    void insertMetadataPublishRun(const QUuid &runID, const QUuid &appID, const QString &locale,
                                  const std::optional<QString> &errorMessage, const QDateTime &at,
                                  const std::optional<std::pair<QString, QString>> &localizationIDs);

    // The one way the program's writes reach the file: `write` (one or more
    // of the operations above) runs on the store's thread once every write
    // queued before it has ended, as one transaction, all or nothing; a lock
    // another program holds is waited out there, never on the caller's
    // thread. A cancellation returns at once, and a write already under way
    // ends on its own: `write` owns what it reads (captured by value, or
    // shared), never the caller's frame or anything the caller's thread may
    // change. Work that awaited this re-checks what it read before.
    // `owner`: the user's change (the default) or the program's own write.
    template <class Write>
    auto queued(Write write, Cancellation cancellation = {}, WriteOwner owner = {})
        -> QCoro::Task<std::invoke_result_t<Write &>>
    {
        using Result = std::invoke_result_t<Write &>;
        // Its wait for a lock counts from here.
        const auto queuedAt = std::chrono::steady_clock::now();
        const bool user = owner.user;
        // Named, not made inside the co_await: GCC 12 destroys a lambda
        // made there twice, and these own what they capture.
        if constexpr (std::is_void_v<Result>) {
            const auto job = std::make_shared<Write>(std::move(write));
            const std::function<QCoro::Task<void>(Cancellation)> attempt =
                [this, job, queuedAt, user](Cancellation whileApplied) {
                    return applyQueued([job] { (*job)(); }, whileApplied, queuedAt, user);
                };
            co_await m_queue.apply(attempt, cancellation, std::move(owner));
        } else {
            struct Job {
                Write write;
                std::optional<Result> result;
            };
            const auto job = std::make_shared<Job>(Job{std::move(write), std::nullopt});
            const std::function<QCoro::Task<void>(Cancellation)> attempt =
                [this, job, queuedAt, user](Cancellation whileApplied) {
                    return applyQueued([job] { job->result.emplace(job->write()); }, whileApplied, queuedAt, user);
                };
            co_await m_queue.apply(attempt, cancellation, std::move(owner));
            co_return std::move(*job->result);
        }
    }
    // Runs `read` (reads of this store, nothing else) on the read thread,
    // through a read-only connection of its own, after the reads posted
    // before it, and returns its result on the thread that awaits: a read
    // that grows with the library never holds that thread, nor waits behind
    // the writes. Only values cross back. A cancellation resumes the awaiting
    // side at once (CancelledError) and the read's result is dropped. Work
    // that awaited this re-checks what it read before (the selection, say).
    template <class Read>
    auto awaitedRead(Read read, Cancellation cancellation = {}) -> QCoro::Task<std::invoke_result_t<Read &>>
    {
        using Result = std::invoke_result_t<Read &>;
        const auto handover = std::make_shared<detail::HandoverResult<Result>>();
        StoreThread *thread = &*m_readThread;
        // The read and its result are the handover's, not the frame's: a
        // cancelled frame unwinds at once while the read ends on its own.
        thread->post([thread, handover, read = std::move(read)]() mutable {
            if (!handover->givenUp) {
                try {
                    handover->value.emplace(read());
                } catch (...) {
                    handover->error = std::current_exception();
                }
            }
            thread->tellHome([handover] { handover->end(); });
        });
        return detail::awaitHandover<Result>(handover, std::move(cancellation), thread->home());
    }
    // Writes queued or running.
    qsizetype queuedWrites() const { return m_queue.size(); }
    // A write waiting for another program's lock tries again now.
    void retryNow();
    // The queued writes' wait for the lock passes now (see setLockWait).
    void endLockWaitsNow();
    // True once no write is queued or running, false when `wait` passes
    // first (they go on waiting): a quit waits for what the user saved.
    QCoro::Task<bool> queuedWritesEnded(std::chrono::milliseconds wait) { return m_queue.drained(wait); }
    // The user's changes queued or running, by name (see WriteOwner).
    QStringList waitingChanges() const { return m_queue.waitingChanges(); }
    // See WriteQueue::changesEnded.
    QCoro::Task<ChangesEnded> changesEnded(std::chrono::milliseconds wait) { return m_queue.changesEnded(wait); }

    const QString &path() const { return m_path; }
    // How long a queued write waits in all for another program's lock;
    // lockWaitMilliseconds unless a test shortens it. Once set, it bounds the
    // user's changes too, unless `userChangesWaitOn`.
    std::chrono::milliseconds lockWait() const { return std::chrono::milliseconds(m_lockWait.load()); }
    void setLockWait(std::chrono::milliseconds wait, bool userChangesWaitOn = false)
    {
        m_lockWait = wait.count();
        m_userChangesWaitOn = userChangesWaitOn;
    }
    // Called once, on the thread that made the store, when saving stops for
    // good (the file was replaced or copied over).
    void setStoppedHandler(std::function<void(const ReplacedError &)> handler) { m_stopped = std::move(handler); }
    // Called on that thread with what the user should learn while saving
    // goes on: the file was moved or removed and written back.
    void setNoticeHandler(std::function<void(const QString &)> handler) { m_notice = std::move(handler); }
    // Called on the thread that made the store when a write begins to wait
    // for another program's lock (true) and when that write has ended (false).
    void setLockWaitHandler(std::function<void(bool)> handler) { m_lockWaitTold = std::move(handler); }
    // The steps of keeping the session beside the path: the copy begun,
    // whole (not renamed yet), renamed where it goes, said.
    enum class KeepStep { copying, copied, placed, said };
    // Called at each step, on the store's thread; tests end the process there.
    void setKeepStepHandler(std::function<void(KeepStep)> handler) { m_keepStep = std::move(handler); }
    // How long no write must have been queued before the store's thread
    // empties the log into the file; idleCheckpointDelay unless changed.
    void setIdleDelay(std::chrono::milliseconds delay);
    static constexpr std::chrono::milliseconds idleCheckpointDelay{2000};
    // For tests: the idle moment now, through the idle timer's own timeout;
    // returns once its checkpoint has run. False when no write armed it.
    bool idleMomentNow();
    // From here on every write fails and changes nothing; reads go on. For
    // an owner that is ending while work it started still unwinds.
    void refuseWrites();
    // The store's own connection, for tests and benchmarks that inspect the
    // file (SQLite serializes its use; the store's thread may be writing).
    // Only to read or checkpoint: a write through it bypasses the queue and
    // the stamp in page 1, and may be taken for bytes copied over the file.
    SQLite::Database &connection() { return *m_writer; }
    // What opening found that the user should hear of once: a log beside the
    // file that belonged to another file, set aside, or a library made anew
    // where an earlier one was removed.
    const std::optional<QString> &openingNotice() const { return m_openingNotice; }

private:
    // The connection of the thread that asks: the store's own on its
    // thread, the read-only one elsewhere.
    SQLite::Database &db()
    {
        return m_thread.isCurrent() ? *m_writer : onReadThread() ? *m_awaitedReader : *m_reader;
    }
    bool onReadThread() const { return m_readThread && m_readThread->isCurrent(); }
    // A statement of db() that a program's save runs hundreds of times:
    // on the store's thread prepared once per connection, reset and
    // unbound when the use ends; elsewhere prepared for this use. `query`
    // is a literal, and no use of one nests within another of it.
    class Prepared {
    public:
        explicit Prepared(SQLite::Statement &kept)
            : m_statement(&kept)
        {
        }
        Prepared(SQLite::Database &db, const char *query)
            : m_owned(std::in_place, db, query)
            , m_statement(&*m_owned)
        {
        }
        ~Prepared();
        Prepared(const Prepared &) = delete;
        Prepared &operator=(const Prepared &) = delete;
        SQLite::Statement &operator*() { return *m_statement; }
        SQLite::Statement *operator->() { return m_statement; }

    private:
        std::optional<SQLite::Statement> m_owned;
        SQLite::Statement *m_statement;
    };
    Prepared prepared(const char *query);
    // The writer's connection closed, its kept statements first.
    void closeWriter();

    template <class Body>
    auto transaction(SQLite::TransactionBehavior behavior, Body &&body) -> std::invoke_result_t<Body>
    {
        using Result = std::invoke_result_t<Body>;
        const bool writing = behavior != SQLite::TransactionBehavior::DEFERRED;
        if (!m_thread.isCurrent()) {
            if (writing) {
                // A write made beside the queue (a test's): on the store's
                // thread, in its order, waited for.
                const Subject subject = s_subject;
                if constexpr (std::is_void_v<Result>) {
                    m_thread.runBlocking([&] {
                        const About about(subject);
                        transaction(behavior, body);
                    });
                    return;
                } else {
                    std::optional<Result> result;
                    m_thread.runBlocking([&] {
                        const About about(subject);
                        result.emplace(transaction(behavior, body));
                    });
                    return std::move(*result);
                }
            }
            return readHere(std::forward<Body>(body));
        }
        checkFileHeld(writing);
        if (m_wholeWrite) {
            return step(writing, std::forward<Body>(body));
        }
        try {
            SQLite::Transaction transaction(*m_writer, behavior);
            if constexpr (std::is_void_v<Result>) {
                body();
                if (writing) {
                    stamp();
                }
                transaction.commit();
            } else {
                auto result = body();
                if (writing) {
                    stamp();
                }
                transaction.commit();
                return result;
            }
        } catch (const DatabaseFailure &) {
            throw;
        } catch (const SQLite::Exception &error) {
            throwRefusal(error, writing);
        }
    }
    // A read on the read-only connection, off the store's thread.
    template <class Body>
    auto readHere(Body &&body) -> std::invoke_result_t<Body>
    {
        const bool awaited = onReadThread();
        std::unique_lock gate(awaited ? m_awaitedGate : m_gate);
        SQLite::Database *reader = awaited ? m_awaitedReader.get() : m_reader.get();
        if (!reader) {
            if (awaited) {
                // What it says is kept under the other gate.
                gate.unlock();
                gate = std::unique_lock(m_gate);
            }
            throw ReplacedError(m_path, m_removed, m_keptAs, m_reopenFailure, m_kept);
        }
        try {
            SQLite::Transaction transaction(*reader, SQLite::TransactionBehavior::DEFERRED);
            if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
                body();
                transaction.commit();
            } else {
                auto result = body();
                transaction.commit();
                return result;
            }
        } catch (const DatabaseFailure &) {
            throw;
        } catch (const SQLite::Exception &error) {
            throwFailure(error, false, reader->getHandle());
        }
    }
    // An operation inside a queued write: part of its one transaction, a
    // write undone alone (a savepoint) when it throws.
    template <class Body>
    auto step(bool writing, Body &&body) -> std::invoke_result_t<Body>
    {
        if (writing && m_unguarded) {
            return unguardedStep(std::forward<Body>(body));
        }
        try {
            if (!writing) {
                return body();
            }
            beginStep();
            if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
                body();
                endStep();
            } else {
                auto result = body();
                endStep();
                return result;
            }
        } catch (const DatabaseFailure &) {
            undoStep(writing);
            throw;
        } catch (const SQLite::Exception &error) {
            undoStep(writing);
            throwRefusal(error, writing);
        } catch (...) {
            undoStep(writing);
            throw;
        }
    }
    // The first operation of a write alone in its transaction, with nothing
    // written before it: no savepoint, whose journal would copy every page
    // the save changes. Undone by ending the transaction and beginning
    // another, as it was; what runs within it is guarded as before.
    template <class Body>
    auto unguardedStep(Body &&body) -> std::invoke_result_t<Body>
    {
        m_unguarded = false;
        try {
            endedTransactionThrows();
            return body();
        } catch (const DatabaseFailure &) {
            beginAgain();
            throw;
        } catch (const SQLite::Exception &error) {
            beginAgain();
            throwRefusal(error, true);
        } catch (...) {
            beginAgain();
            throw;
        }
    }
    void endedTransactionThrows();
    // Rolls back what the transaction holds and begins it again, unguarded.
    void beginAgain();
    // Runs `steps` (operations of this store) on the store's thread as one
    // write transaction. `cancellation` ends its wait for another program's
    // lock (CancelledError, nothing written).
    // `user`: a change of the user's, which ends its transaction so that it
    // waits for no write made after it.
    QCoro::Task<void> applyQueued(std::function<void()> steps, Cancellation cancellation,
                                  std::chrono::steady_clock::time_point queuedAt, bool user);
    // A queued write on its way to the store's thread.
    struct PendingWrite {
        std::function<void()> steps;
        std::chrono::steady_clock::time_point queuedAt;
        // When its wait for another program's lock is over.
        std::chrono::steady_clock::time_point lockDeadline;
        std::shared_ptr<StoreThread::Flight> flight;
        bool user = false;
    };
    // On the store's thread: the waiting writes, in their order, a few to a
    // transaction, until none waits.
    void writePending();
    // The writes of m_group as one transaction, each a savepoint of its own.
    void writeGroup();
    // What a write that threw tells its caller: the storage's sentences for
    // SQLite's own failures.
    std::exception_ptr writeFailure(std::exception_ptr error);
    // Under m_lockMutex.
    std::chrono::steady_clock::time_point lockDeadline(const PendingWrite &write) const;
    bool lockWaitOver();
    void tellLockWait(bool waiting);
    // This start's id and the next commit counter into the file's header,
    // inside the write's transaction.
    void stamp();
    // True while a queued write alone in its transaction has written
    // nothing yet: its next operation needs no savepoint.
    bool m_unguarded = false;
    void beginStep();
    void endStep();
    void undoStep(bool writing);

    // One read transaction.
    template <class Body>
    auto read(Body &&body)
    {
        return transaction(SQLite::TransactionBehavior::DEFERRED, std::forward<Body>(body));
    }
    // One write transaction: everything the body did is rolled back when it throws.
    template <class Body>
    auto write(Body &&body)
    {
        return transaction(SQLite::TransactionBehavior::IMMEDIATE, std::forward<Body>(body));
    }

    // On the store's thread: the claim, a crash's log, the connection,
    // the migrations.
    void open();
    // Foreign keys, the log; a read-only file throws.
    void prepareConnection();
    std::unique_ptr<SQLite::Database> openReader();
    static int busyHandler(void *context, int count);
    // SQLite's automatic checkpoint, made here at its own threshold, so
    // that the store knows each one.
    static int logHook(void *context, sqlite3 *db, const char *name, int pages);
    // On the store's thread, once no write has been queued for a moment:
    // the log emptied into the file held.
    void checkpointIdle();
    // After a checkpoint or a look: the stamp page 1 bears in the file,
    // recorded in the claim when it moved.
    void recordStamp(const std::optional<FileWatch::Numbers> &onFile);
    void armIdleCheckpoint();
    // Before a write: throws ReplacedError when the file at the path is no
    // longer the one held (after keeping the session and saying so); after
    // that every operation throws it. A file renamed over with the very
    // bytes of the one held is joined; one removed or moved away is written
    // back and joined.
    void checkFileHeld(bool writing);
    // Acts on how the file stands; false when saving stopped.
    bool keepFile(FileWatch::Standing standing);
    // Closes both connections, leaving the log as it is, and opens the file
    // now at the path (the log beside it is its own).
    void reconnect();
    void closeKeepingLog();
    // The session as the live connection sees it, written whole to `target`
    // (through a file beside it, renamed into place; with `onlyIfFree`, only
    // where nothing is); `notice` is said by the next start unless this one
    // says it.
    bool keepSessionAs(const QString &target, const QString &notice, bool onlyIfFree = false);
    void keepStep(KeepStep step)
    {
        if (m_keepStep) {
            m_keepStep(step);
        }
    }
    // Saving stops; the session is kept beside the path under a name that
    // says so (or, when it cannot be written, its log kept aside).
    void stopSaving(bool removed);
    // Saving stops with the connections closed; only the log is kept aside.
    void keepLogAside(bool removed);
    // From now on every write throws ReplacedError; said once.
    // `nextStart`: the notice pended for the next start, cleared once said.
    void letFileGo(const std::optional<QString> &keptAs, bool removed,
                   const std::optional<QString> &reopenFailure = std::nullopt,
                   ReplacedError::Kept kept = ReplacedError::Kept::changes, const QString &nextStart = {});
    // Tells the thread that made the store, from its event loop.
    void tell(std::function<void()> told);
    // A read or write that found pages it cannot make sense of: the file
    // may have been copied over, which is said as such.
    void checkCopiedOver(const SQLite::Exception &error);
    [[noreturn]] static void refuseUnclaimed(const QString &path, int error);
    [[noreturn]] void throwFailure(const SQLite::Exception &error, bool writing, sqlite3 *handle) const;
    // throwFailure, or GoneError for a constraint that the operation's app,
    // keyword or folder broke by being gone.
    [[noreturn]] void throwRefusal(const SQLite::Exception &error, bool writing);
    // The app, keyword or folder the operation under way writes for, while
    // it runs on the thread that runs it.
    struct Subject {
        std::optional<QUuid> app;
        std::optional<QUuid> keyword;
        std::optional<QUuid> folder;
    };
    static thread_local Subject s_subject;
    class About {
    public:
        explicit About(Subject subject) : m_previous(s_subject) { s_subject = std::move(subject); }
        About(DatabaseStore &, Subject subject) : About(std::move(subject)) {}
        ~About() { s_subject = m_previous; }
        About(const About &) = delete;
        About &operator=(const About &) = delete;

    private:
        Subject m_previous;
    };
    static Subject aboutApp(const QUuid &appID) { return {appID, std::nullopt, std::nullopt}; }
    static Subject aboutKeyword(const QUuid &keywordID) { return {std::nullopt, keywordID, std::nullopt}; }
    // A failure to open the live file at start, in the storage sentences.
    static std::optional<StorageFailure> startFailure(const SQLite::Exception &error, const QString &file);

    QDateTime now() const { return m_clock.now(); }
    // The next sort order of folders or apps.
    qint64 nextSortOrder(const char *table);
    void insertApp(const TrackedApp &app);
    // Statements shared by several operations; each runs inside the caller's transaction.
    std::optional<PricingPlan> readPricingPlan(const QUuid &targetID);
    std::optional<AppStoreConnectAccount> readCurrentAccount();
    std::optional<PricePublishRun> readLatestPublishRun(const QUuid &targetID);
    std::optional<PricePublishRun> readPublishRun(const QUuid &runID);
    void resetAccountLinkedPrices(const QUuid &accountID);
    // Runs that an earlier process left running (it quit, crashed or lost
    // power while they were under way) are ended as interrupted, so their
    // unresolved territories can be published again. Called once at open:
    // the claim says no other process has the file, so none is under way.
    void endInterruptedRuns();
    // `given` when it holds `path`, else a new claim; throws OpenError when
    // another holds the file.
    static std::unique_ptr<DatabaseClaim> claimOrRefuse(const QString &path, std::unique_ptr<DatabaseClaim> given);

    // First: nothing of the file is touched before it is claimed.
    std::unique_ptr<DatabaseClaim> m_claim;
    QString m_path;
    // The real file behind the path.
    QString m_file;
    const Clock &m_clock;
    LibraryNotices m_notices;
    std::optional<QString> m_openingNotice;
    // Made before the connections and ended after them.
    StoreThread m_thread;
    // Used only on the store's thread.
    FileWatch m_watch;
    int m_checkpointPages = 0;
    std::optional<DatabaseClaim::Stamp> m_recorded;
    // Lives on the thread that made the store, made at the first queued write.
    std::unique_ptr<QTimer> m_idleTimer;
    std::chrono::milliseconds m_idleDelay = idleCheckpointDelay;
    std::unique_ptr<SQLite::Database> m_writer;
    // Statements of m_writer kept prepared; gone before it closes.
    std::unordered_map<const char *, std::unique_ptr<SQLite::Statement>> m_prepared;
    // Read on any other thread under the gate, which the store's thread
    // takes only to close and reopen it.
    std::unique_ptr<SQLite::Database> m_reader;
    std::mutex m_gate;
    // The awaited reads' thread and its own read-only connection, read there
    // under its gate, which the store's thread takes (after m_gate) only to
    // close and reopen it. Ended first: no read outlives the connections.
    std::optional<StoreThread> m_readThread;
    std::unique_ptr<SQLite::Database> m_awaitedReader;
    std::mutex m_awaitedGate;
    std::function<void(const ReplacedError &)> m_stopped;
    std::function<void(const QString &)> m_notice;
    std::function<void(KeepStep)> m_keepStep;
    std::function<void(bool)> m_lockWaitTold;
    // The writes under way have been said to wait for a lock (store's thread).
    bool m_toldWaiting = false;
    // A temporary store removes its files when it closes.
    bool m_removeAtClose = false;
    std::atomic<bool> m_letGo{false};
    bool m_removed = false;
    std::optional<QString> m_keptAs;
    ReplacedError::Kept m_kept = ReplacedError::Kept::changes;
    std::optional<QString> m_reopenFailure;
    // How long a write waits for another program's lock, and when the one
    // under way stops waiting.
    std::atomic<qint64> m_lockWait{lockWaitMilliseconds};
    std::atomic<bool> m_userChangesWaitOn{true};
    // Writes queued before this stop waiting at once (endLockWaitsNow).
    std::chrono::steady_clock::time_point m_lockWaitsEndedAt;
    std::mutex m_lockMutex;
    std::condition_variable m_lockWake;
    bool m_closing = false;
    // Queued and not yet taken by the store's thread, which is at work on
    // them while m_writing (both under m_lockMutex).
    std::deque<std::shared_ptr<PendingWrite>> m_pending;
    bool m_writing = false;
    // The writes of the transaction under way (store's thread).
    std::vector<std::shared_ptr<PendingWrite>> m_group;
    std::atomic<bool> m_refused{false};
    // A queued write's transaction is open: operations are its steps.
    bool m_wholeWrite = false;
    WriteQueue m_queue;
};

// Whether a failure is the storage's own (no space, a folder or file that
// cannot be written, a lock that outlasted its wait, a file replaced or
// removed under the program): said to the user in the storage sentences.
// Anything else from the store (a constraint broken because the app or
// keyword was deleted meanwhile, say) ends the work that met it quietly.
bool isStorageFailure(const std::exception &error);
bool isStorageFailure(const std::exception_ptr &error);
// The storage failure behind `error` with `lead` for what could not be done
// ("The ratings of 3 countries could not be saved"); none when `error` is not
// one that the storage sentences tell.
std::optional<StorageFailure> storageFailure(const std::exception &error, const QString &lead);

} // namespace obrel
