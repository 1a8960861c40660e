#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace obrel::test {

// How long a test waits for what it waits for before it calls the wait hung.
// Every wait ends as soon as that happens; this only has to hold for the
// sanitizer build on two busy cores.
inline constexpr std::chrono::milliseconds hungAfter = std::chrono::minutes(4);

namespace detail {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T> *outcome, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    loop->quit();
}

} // namespace detail

// Runs the event loop until `task` ends and returns its value or rethrows its
// exception (QCoro's waitFor drops exceptions). Fails after `limit` so a hung
// test ends instead of blocking the suite.
template <class T>
T runSync(QCoro::Task<T> task, std::chrono::milliseconds limit = hungAfter)
{
    QEventLoop loop;
    detail::Outcome<T> outcome;
    auto driver = detail::capture(std::move(task), &outcome, &loop);
    if (!outcome.done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(limit);
        loop.exec();
    }
    if (!outcome.done) {
        throw std::runtime_error("runSync: the task did not finish in time");
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

// Processes pending events (queued signals, deleteLater) a few times.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace obrel::test
