/*
 * Joins several running tasks into one, for a pair of values, a list without values or a list of
 * values. The tasks are awaited one after another in the order given, and an exception is held
 * back until the last has ended. The failure rethrown is therefore the first by position, not by
 * time, and later ones are dropped.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace obrel {

// Tasks start eagerly, so they already run side by side; these await every one
// of them and then rethrow the first failure, so none is left unobserved.

template <class A, class B>
QCoro::Task<std::pair<A, B>> whenAll(QCoro::Task<A> first, QCoro::Task<B> second)
{
    std::exception_ptr failure;
    std::optional<A> a;
    std::optional<B> b;
    try {
        a.emplace(co_await std::move(first));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        b.emplace(co_await std::move(second));
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Both optionals are filled here, because a task that left one empty has thrown and been
    // rethrown above.
    co_return std::pair<A, B>(std::move(*a), std::move(*b));
}

inline QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks)
{
    std::exception_ptr failure;
    for (auto &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

template <class T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::exception_ptr failure;
    std::vector<T> results;
    results.reserve(tasks.size());
    for (auto &task : tasks) {
        try {
            // Results follow the order of the tasks, whichever finishes first. A failed task adds
            // nothing, but then the shortened list is never returned.
            results.push_back(co_await std::move(task));
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return results;
}

} // namespace obrel
