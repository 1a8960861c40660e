/*
 * Defines the account record for the API key, its verification status and the text form of that
 * status. rawValue turns a status into text and EnumCases lists the statuses for generic code; the
 * record's JSON conversion and hash are defined in the .cpp.
 */
#pragma once

#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/RawValue.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

enum class AppStoreConnectVerificationStatus { unverified, verified, failed };

inline QString rawValue(AppStoreConnectVerificationStatus value)
{
    switch (value) {
    case AppStoreConnectVerificationStatus::unverified: return QStringLiteral("unverified");
    case AppStoreConnectVerificationStatus::verified: return QStringLiteral("verified");
    case AppStoreConnectVerificationStatus::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast; the
    // result is a null string.
    return {};
}

// The language does not tie this list to the enum: a new status has to be added here as well as in
// rawValue.
template <>
struct EnumCases<AppStoreConnectVerificationStatus> {
    static constexpr AppStoreConnectVerificationStatus values[] = {AppStoreConnectVerificationStatus::unverified,
                                                                   AppStoreConnectVerificationStatus::verified,
                                                                   AppStoreConnectVerificationStatus::failed};
};

// The one App Store Connect Team API key. Never holds the private key: the
// sealed key stays in the database beside the record, addressed by `id`.
struct AppStoreConnectAccount {
    QUuid id;
    QString label;
    QString issuerID;
    QString keyID;
    QString privateKeyFilename;
    QString privateKeyFingerprint;
    // Without the initializer, a record declared without one of its own would hold an
    // indeterminate status.
    AppStoreConnectVerificationStatus verificationStatus = AppStoreConnectVerificationStatus::unverified;
    // Empty when no verification time is known; nothing in this type keeps it in step with the
    // status.
    std::optional<QDateTime> lastVerifiedAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const AppStoreConnectAccount &) const = default;

    Json toJson() const;
    static AppStoreConnectAccount fromJson(const Json &json);
};

size_t qHash(const AppStoreConnectAccount &value, size_t seed = 0);

} // namespace obrel
