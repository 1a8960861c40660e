/*
 * Carries one failure as a case plus a few payload fields. The constructor is private, so an error
 * can only be made through a static factory, which keeps a case and the payload meant for it
 * together. A caller branches on errorCase() and then reads the accessors that fit that case,
 * while message() is the override that supplies the text. In the factories without arguments the
 * payload keeps its defaults: absent optionals, empty currency strings and a status of 0.
 */
#pragma once

#include "Platform/UserFacingError.h"

#include <QString>

#include <optional>

namespace obrel {

// The one error of everything that talks to App Store Connect.
class AppStoreConnectError : public UserFacingError {
public:
    // Most cases are distinguished by their name alone; the ones whose factory takes arguments can
    // be told apart further through the payload. A new case needs a factory here as well, because
    // the constructor cannot be reached from outside.
    enum class Case {
        invalidCredentials,
        appNotFound,
        rateLimited,
        conflict,
        server,
        noPricePoints,
        priceCurrencyMismatch,
        invalidPriceSchedule,
        publishingFailed,
        accountNotConfigured,
        privateKeyUnavailable,
        authenticationFailed,
        forbidden,
        resourceNotFound,
        malformedResponse,
        publishingTimedOut,
        subscriptionUnavailable,
        // The key that seals private keys could not be read from or added to
        // the system's keyring; `status()` is the secret store's status.
        keyringUnavailable,
    };

    static AppStoreConnectError invalidCredentials(QString reason);
    static AppStoreConnectError appNotFound(QString bundleID);
    static AppStoreConnectError rateLimited(std::optional<double> retryAfterSeconds);
    static AppStoreConnectError conflict(std::optional<QString> detail);
    static AppStoreConnectError server(int status);
    static AppStoreConnectError noPricePoints(QString territory);
    static AppStoreConnectError priceCurrencyMismatch(QString territory, QString expected, QString apple);
    static AppStoreConnectError invalidPriceSchedule(QString sentence);
    static AppStoreConnectError publishingFailed(int status, std::optional<QString> detail);
    static AppStoreConnectError accountNotConfigured() { return AppStoreConnectError(Case::accountNotConfigured); }
    static AppStoreConnectError privateKeyUnavailable() { return AppStoreConnectError(Case::privateKeyUnavailable); }
    static AppStoreConnectError authenticationFailed() { return AppStoreConnectError(Case::authenticationFailed); }
    static AppStoreConnectError forbidden() { return AppStoreConnectError(Case::forbidden); }
    static AppStoreConnectError resourceNotFound() { return AppStoreConnectError(Case::resourceNotFound); }
    static AppStoreConnectError malformedResponse() { return AppStoreConnectError(Case::malformedResponse); }
    static AppStoreConnectError publishingTimedOut() { return AppStoreConnectError(Case::publishingTimedOut); }
    static AppStoreConnectError subscriptionUnavailable()
    {
        return AppStoreConnectError(Case::subscriptionUnavailable);
    }
    // Sets the status after construction because the constructor takes nothing but the case. This
    // number is a secret store code, not an HTTP status, so status() has to be read together with
    // errorCase().
    static AppStoreConnectError keyringUnavailable(int secretStoreStatus)
    {
        AppStoreConnectError error(Case::keyringUnavailable);
        error.m_status = secretStoreStatus;
        return error;
    }

    Case errorCase() const { return m_case; }
    // The text payload: the reason, bundle ID, territory or sentence; the
    // detail of conflict and publishingFailed (absent when none was given).
    std::optional<QString> text() const { return m_text; }
    // In seconds, possibly with a fraction. The client passes on what the service asked for
    // without its own 30 second cap, and a rejected POST without a readable header leaves it
    // absent.
    std::optional<double> retryAfter() const { return m_retryAfter; }
    int status() const { return m_status; }
    QString expectedCurrency() const { return m_expected; }
    QString appleCurrencies() const { return m_apple; }

    QString message() const override;

private:
    explicit AppStoreConnectError(Case errorCase) : m_case(errorCase) {}

    Case m_case;
    std::optional<QString> m_text;
    std::optional<double> m_retryAfter;
    // Stays 0 for the cases that carry no status.
    int m_status = 0;
    QString m_expected;
    QString m_apple;
};

} // namespace obrel
