#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace obrel {

// Base of every error whose text the user reads. `message()` is the exact
// English sentence; `what()` is its UTF-8 form.
class UserFacingError : public std::exception {
public:
    virtual QString message() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// A fixed sentence of the caller's own, such as a view's guard failure.
class MessageError final : public UserFacingError {
public:
    explicit MessageError(QString message) : m_message(std::move(message)) {}
    QString message() const override { return m_message; }

private:
    QString m_message;
};

// Thrown when the caller's Cancellation is triggered. Never shown to the user.
class CancelledError : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// The text a failure shows, always a sentence of the system's own: a
// UserFacingError's message, a transport failure's description, the fixed
// sentences of a JSON failure, a database error's own description; any other
// exception's text (a library's, an allocation failure's) is never shown.
QString errorDescription(const std::exception &error);
// The same for a caught failure of any kind.
QString errorDescription(const std::exception_ptr &failure);

// A change's failure said of the change by name: "The notes of “focus timer”
// could not be saved. The database refused …", or "… could not be saved:
// another program …" for a reason that begins "The change could not be
// saved". A change without a name is "A change".
QString changeFailureSentence(const QString &change, const QString &reason);
// Whether `sentence` says that `change` could not be saved, as
// changeFailureSentence says it, whatever the reason.
bool isChangeFailureSentence(const QString &sentence, const QString &change);

} // namespace obrel
