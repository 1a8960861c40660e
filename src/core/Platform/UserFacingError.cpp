#include "UserFacingError.h"

#include "HttpTransport.h"
#include "StorageFailure.h"
#include "Model/Json.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace obrel {

const char *UserFacingError::what() const noexcept
{
    try {
        m_what = message().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

QString errorDescription(const std::exception &error)
{
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error)) {
        return userFacing->message();
    }
    if (const auto *transport = dynamic_cast<const HttpTransportError *>(&error)) {
        return transport->description();
    }
    if (dynamic_cast<const JsonDecodeError *>(&error)) {
        return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
    }
    if (dynamic_cast<const JsonEncodeError *>(&error)) {
        return QStringLiteral("The data couldn’t be written because it isn’t in the correct format.");
    }
    if (const auto *database = dynamic_cast<const SQLite::Exception *>(&error)) {
        // A full disk, a folder that cannot be written, another program's
        // lock or a damaged file is said in the user's words; the database's
        // own text (a constraint's, say) never reaches the user.
        const auto *failure = dynamic_cast<const DatabaseFailure *>(database);
        // An exception made from a message alone carries no extended code.
        const int code =
            database->getExtendedErrorCode() > 0 ? database->getExtendedErrorCode() : database->getErrorCode();
        const auto which = StorageFailure::fromSQLite(code, failure ? failure->systemErrno() : 0);
        if (which) {
            return StorageFailure(*which, failure ? failure->folder() : QString(),
                                  failure ? failure->lead() : QString())
                .message();
        }
        // A trigger's refusal (RAISE) carries the reason a program wrote for
        // people: said as given.
        if (code == SQLITE_CONSTRAINT_TRIGGER) {
            const QString reason = QString::fromUtf8(database->what()).trimmed();
            if (!reason.isEmpty()) {
                return QStringLiteral("The database refused the change: \u201C") + reason + QStringLiteral("\u201D.");
            }
        }
        return QStringLiteral("An unexpected error occurred.");
    }
    return QStringLiteral("An unexpected error occurred.");
}

QString errorDescription(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorDescription(error);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

namespace {
QString namedChange(const QString &change)
{
    return change.isEmpty() ? QStringLiteral("A change") : change.left(1).toUpper() + change.mid(1);
}
} // namespace

bool isChangeFailureSentence(const QString &sentence, const QString &change)
{
    return sentence.startsWith(namedChange(change) + QStringLiteral(" could not be saved"));
}

QString changeFailureSentence(const QString &change, const QString &reason)
{
    const QString named = namedChange(change);
    // The storage sentences begin "The change could not be saved…": said of the change by name.
    static const QString general = QStringLiteral("The change could not be saved");
    if (reason.startsWith(general)) {
        return named + reason.mid(QStringLiteral("The change").size());
    }
    return named + QStringLiteral(" could not be saved. ") + reason;
}

} // namespace obrel
