#pragma once

// The model's queued store writes, for the model's own sources: they need the
// whole store, which views that include AppModel.h do not.

#include "AppModel/AppModel.h"
#include "Platform/UserFacingError.h"
#include "Storage/DatabaseStore.h"
#include "Storage/WriteQueue.h"

namespace obrel {

template <class Step>
QCoro::Task<bool> AppModel::storeWrite(Step step, Cancellation cancellation, WriteOwner owner)
{
    try {
        co_await m_database->queued(std::move(step), cancellation, std::move(owner));
        co_return true;
    } catch (...) {
        present(std::current_exception());
        co_return false;
    }
}

template <class Step>
QCoro::Task<SaveResult> AppModel::storeChange(Step step, Cancellation cancellation, QString change)
{
    try {
        co_await m_database->queued(std::move(step), cancellation, WriteOwner::userChange(change));
        co_return SaveResult{};
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        presentChange(change, failure);
        co_return SaveResult{errorDescription(failure), change};
    }
}

} // namespace obrel
