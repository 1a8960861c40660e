#pragma once

#include "UserFacingError.h"

#include <SQLiteCpp/Exception.h>

#include <QString>

#include <optional>

namespace obrel {

// Why a file or the database could not be written, in the user's words.
class StorageFailure : public UserFacingError {
public:
    enum class Case {
        // The disk (or the user's quota, or the file-size limit) is full.
        noSpace,
        // The folder, or the file in it, cannot be written.
        notWritable,
        // Another program holds the database's write lock.
        inUse,
        // The database file could not be opened, for a reason none of the
        // above; `folder` names the file.
        cannotOpen,
    };

    // `lead` is what could not be done ("The change could not be saved");
    // without one the message is the reason alone. `folder` is named when
    // the folder is what cannot be written.
    StorageFailure(Case which, QString folder, QString lead = {})
        : m_case(which), m_folder(std::move(folder)), m_lead(std::move(lead))
    {
    }
    Case which() const { return m_case; }
    QString message() const override;

    // The case of a system error number, when it is one of these.
    static std::optional<Case> fromErrno(int error);
    // The case of an SQLite failure (primary or extended result code, and
    // the system error number behind it, 0 when unknown).
    static std::optional<Case> fromSQLite(int resultCode, int systemErrno);

private:
    Case m_case;
    QString m_folder;
    QString m_lead;
};

// A failure of the database store: SQLite's exception with the system error
// behind it and the folder of the database, so it can be told in the user's
// words. Still an SQLite::Exception for everyone who catches one.
class DatabaseFailure : public SQLite::Exception {
public:
    // `lead`: what could not be done, as StorageFailure takes it.
    DatabaseFailure(const SQLite::Exception &error, int systemErrno, QString folder, QString lead)
        : SQLite::Exception(error), m_systemErrno(systemErrno), m_folder(std::move(folder)), m_lead(std::move(lead))
    {
    }
    int systemErrno() const { return m_systemErrno; }
    const QString &folder() const { return m_folder; }
    const QString &lead() const { return m_lead; }

private:
    int m_systemErrno;
    QString m_folder;
    QString m_lead;
};

// Whether the failure is another program's lock on the database.
bool isDatabaseLocked(const std::exception &error);

} // namespace obrel
