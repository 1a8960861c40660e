/*
 * Pairs each operation's starter with a coroutine that ends at once with a fixed result. The
 * starter copies its arguments into a lambda, hands it to launch with the completion and returns
 * the TaskRef. Bool operations give false, the draft operation gives an empty optional and void
 * ones just complete. The audit, the marketing context getter and startPriceValidation launch no
 * task and answer from the model's current state.
 */
#include "AppModel.h"

// The App Store Connect, pricing, OpenAI and App Store page operations.
// Placeholder bodies: each does nothing and reports no result yet.

namespace obrel {

// App Store Connect connection.

TaskRef AppModel::saveAppStoreConnectCredentials(const AppStoreConnectCredentialInput &input, Completion<bool> done)
{
    // The lambda keeps its own copy of input, because the caller's reference may be gone when the
    // coroutine starts. It holds this as a plain pointer, so the model has to outlive the task.
    return launch<bool>([this, input](Cancellation c) { return saveAppStoreConnectCredentialsAsync(input, c); },
                        std::move(done));
}

// Parameters are taken by value: a coroutine keeps a reference parameter as a reference, whose
// target can die while the coroutine is suspended.
QCoro::Task<bool> AppModel::saveAppStoreConnectCredentialsAsync(AppStoreConnectCredentialInput, Cancellation)
{
    // co_return makes this a coroutine that can be awaited like one that really waits. The false
    // says that nothing was saved.
    co_return false;
}

TaskRef AppModel::updateSelectedAppDetails(const QString &name, const QString &bundleID, Completion<bool> done)
{
    return launch<bool>(
        [this, name, bundleID](Cancellation c) { return updateSelectedAppDetailsAsync(name, bundleID, c); },
        std::move(done));
}

QCoro::Task<bool> AppModel::updateSelectedAppDetailsAsync(QString, QString, Cancellation)
{
    // False tells the completion that no details were changed.
    co_return false;
}

TaskRef AppModel::linkSelectedApp(Completion<bool> done)
{
    return launch<bool>([this](Cancellation c) { return linkSelectedAppAsync(c); }, std::move(done));
}

QCoro::Task<bool> AppModel::linkSelectedAppAsync(Cancellation)
{
    // The app stays unlinked, and false says so.
    co_return false;
}

TaskRef AppModel::disconnectAppStoreConnect(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return disconnectAppStoreConnectAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::disconnectAppStoreConnectAsync(Cancellation)
{
    // The bare co_return is needed. With an empty body this would be an ordinary function that
    // runs off its end without returning a Task.
    co_return;
}

// Pricing targets and plan.

TaskRef AppModel::recalculatePricingPlan(const Decimal &basePriceUSD, Completion<void> done)
{
    // The price is copied into the lambda and from there into the coroutine's own parameter, so no
    // reference to the caller's value remains.
    return launch<void>([this, basePriceUSD](Cancellation c) { return recalculatePricingPlanAsync(basePriceUSD, c); },
                        std::move(done));
}

QCoro::Task<void> AppModel::recalculatePricingPlanAsync(Decimal, Cancellation)
{
    co_return;
}

// Takes no price from the caller, unlike recalculatePricingPlan.
TaskRef AppModel::recalculateCurrentPricingPlan(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return recalculateCurrentPricingPlanAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::recalculateCurrentPricingPlanAsync(Cancellation)
{
    co_return;
}

TaskRef AppModel::setOverridePrice(const QUuid &localizedPriceID, const std::optional<Decimal> &overridePrice,
                                   Completion<void> done)
{
    // The optional is captured whole, so an empty override stays distinct from an override of
    // zero.
    return launch<void>([this, localizedPriceID, overridePrice](
                            Cancellation c) { return setOverridePriceAsync(localizedPriceID, overridePrice, c); },
                        std::move(done));
}

QCoro::Task<void> AppModel::setOverridePriceAsync(QUuid, std::optional<Decimal>, Cancellation)
{
    co_return;
}

TaskRef AppModel::selectPricingTarget(const QUuid &targetID, Completion<void> done)
{
    return launch<void>([this, targetID](Cancellation c) { return selectPricingTargetAsync(targetID, c); },
                        std::move(done));
}

QCoro::Task<void> AppModel::selectPricingTargetAsync(QUuid, Cancellation)
{
    co_return;
}

// Its completion receives a bool, whereas that of autoSynchronizeSubscriptions learns only that
// the task has ended.
TaskRef AppModel::synchronizeSubscriptions(Completion<bool> done)
{
    return launch<bool>([this](Cancellation c) { return synchronizeSubscriptionsAsync(c); }, std::move(done));
}

QCoro::Task<bool> AppModel::synchronizeSubscriptionsAsync(Cancellation)
{
    co_return false;
}

TaskRef AppModel::autoSynchronizeSubscriptions(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return autoSynchronizeSubscriptionsAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::autoSynchronizeSubscriptionsAsync(Cancellation)
{
    co_return;
}

TaskRef AppModel::refreshPurchasingPowerRates(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return refreshPurchasingPowerRatesAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::refreshPurchasingPowerRatesAsync(Cancellation)
{
    co_return;
}

// Price validation.

QCoro::Task<void> AppModel::validatePricesAsync(std::optional<QUuid>, Cancellation)
{
    // Neither the ID nor the cancellation is looked at, and the model stays unchanged.
    co_return;
}

TaskRef AppModel::startPriceValidation(const std::optional<QUuid> &)
{
    // This is the task the model already holds, the same one deleteAppAsync cancels for a selected
    // app. It can be empty, so callers have to test it.
    return m_priceValidationTask;
}

// Price publishing.

TaskRef AppModel::publishPrices(const QList<AppPriceScheduleEntry> &entries, const QString &effectiveDate,
                                const std::optional<ExistingSubscriberPolicy> &existingSubscriberPolicy,
                                const QString &baseTerritoryID, Completion<bool> done)
{
    // The lambda owns copies of the four values, the list of entries included. Qt's lists and
    // strings share their data until one copy is changed, so this costs little.
    return launch<bool>(
        [this, entries, effectiveDate, existingSubscriberPolicy, baseTerritoryID](Cancellation c) {
            return publishPricesAsync(entries, effectiveDate, existingSubscriberPolicy, baseTerritoryID, c);
        },
        std::move(done));
}

QCoro::Task<bool> AppModel::publishPricesAsync(QList<AppPriceScheduleEntry>, QString,
                                               std::optional<ExistingSubscriberPolicy>, QString, Cancellation)
{
    // False means that no prices were published.
    co_return false;
}

// OpenAI connection.

TaskRef AppModel::saveOpenAIKey(const QString &key, const OpenAIModel &model, Completion<void> done)
{
    // The completion carries no value, so it tells the caller that the task has ended and not
    // whether a key was saved.
    return launch<void>([this, key, model](Cancellation c) { return saveOpenAIKeyAsync(key, model, c); },
                        std::move(done));
}

QCoro::Task<void> AppModel::saveOpenAIKeyAsync(QString, OpenAIModel, Cancellation)
{
    co_return;
}

TaskRef AppModel::loadOpenAIModels(bool reportErrors, Completion<void> done)
{
    return launch<void>([this, reportErrors](Cancellation c) { return loadOpenAIModelsAsync(reportErrors, c); },
                        std::move(done));
}

QCoro::Task<void> AppModel::loadOpenAIModelsAsync(bool, Cancellation)
{
    co_return;
}

TaskRef AppModel::setOpenAIModel(const OpenAIModel &model, Completion<void> done)
{
    return launch<void>([this, model](Cancellation c) { return setOpenAIModelAsync(model, c); }, std::move(done));
}

QCoro::Task<void> AppModel::setOpenAIModelAsync(OpenAIModel, Cancellation)
{
    co_return;
}

TaskRef AppModel::verifyOpenAIConnection(Completion<bool> done)
{
    return launch<bool>([this](Cancellation c) { return verifyOpenAIConnectionAsync(c); }, std::move(done));
}

QCoro::Task<bool> AppModel::verifyOpenAIConnectionAsync(Cancellation)
{
    // Gives false without asking the service.
    co_return false;
}

TaskRef AppModel::disconnectOpenAI(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return disconnectOpenAIAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::disconnectOpenAIAsync(Cancellation)
{
    co_return;
}

// App Store page pull, marketing context and drafts.

TaskRef AppModel::pullAppStorePage(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return pullAppStorePageAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::pullAppStorePageAsync(Cancellation)
{
    co_return;
}

TaskRef AppModel::saveMarketingContext(const AppMarketingContext &context, Completion<bool> done)
{
    return launch<bool>([this, context](Cancellation c) { return saveMarketingContextAsync(context, c); },
                        std::move(done));
}

QCoro::Task<bool> AppModel::saveMarketingContextAsync(AppMarketingContext, Cancellation)
{
    co_return false;
}

// Hands out a copy of the context the model holds, empty when there is none. Nothing is derived
// from the selected app here.
std::optional<AppMarketingContext> AppModel::currentMarketingContext() const
{
    return m_marketingContext;
}

TaskRef AppModel::ensureDraft(const QString &locale, Completion<std::optional<AppStorePageDraft>> done)
{
    // The result type is spelled out so that launch, the coroutine and the completion agree on an
    // optional draft.
    return launch<std::optional<AppStorePageDraft>>(
        [this, locale](Cancellation c) { return ensureDraftAsync(locale, c); }, std::move(done));
}

QCoro::Task<std::optional<AppStorePageDraft>> AppModel::ensureDraftAsync(QString, Cancellation)
{
    // The result is empty for any locale, so callers must be ready for no draft.
    co_return std::nullopt;
}

TaskRef AppModel::saveDraft(const AppStorePageDraft &draft, Completion<bool> done)
{
    return launch<bool>([this, draft](Cancellation c) { return saveDraftAsync(draft, c); }, std::move(done));
}

QCoro::Task<bool> AppModel::saveDraftAsync(AppStorePageDraft, Cancellation)
{
    co_return false;
}

// App Store page generation, audit and publishing.

TaskRef AppModel::generateMetadata(const QString &locale, bool applyRecommended, Completion<bool> done)
{
    return launch<bool>(
        [this, locale, applyRecommended](Cancellation c) { return generateMetadataAsync(locale, applyRecommended, c); },
        std::move(done));
}

QCoro::Task<bool> AppModel::generateMetadataAsync(QString, bool, Cancellation)
{
    co_return false;
}

// Synchronous, and leaves the model unchanged. Keyword texts are passed in the order of the
// model's list, and without a selected app the audit still runs, with an empty name.
MetadataAuditResult AppModel::auditDraft(const AppStorePageDraft &draft) const
{
    QStringList keywordTexts;
    for (const auto &keyword : m_keywords) {
        keywordTexts.append(keyword.text);
    }
    const auto app = selectedApp();
    return m_metadataAuditor.audit(draft.draft, app ? app->name : QString(), keywordTexts);
}

TaskRef AppModel::publishMetadata(const QString &locale, Completion<bool> done)
{
    return launch<bool>([this, locale](Cancellation c) { return publishMetadataAsync(locale, c); }, std::move(done));
}

QCoro::Task<bool> AppModel::publishMetadataAsync(QString, Cancellation)
{
    co_return false;
}

TaskRef AppModel::removeLocale(const QString &locale, Completion<bool> done)
{
    return launch<bool>([this, locale](Cancellation c) { return removeLocaleAsync(locale, c); }, std::move(done));
}

QCoro::Task<bool> AppModel::removeLocaleAsync(QString, Cancellation)
{
    // Nothing is removed, and the false keeps a caller from treating the locale as gone.
    co_return false;
}

} // namespace obrel
