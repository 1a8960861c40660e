#pragma once

#include "Platform/UserFacingError.h"

#include <QString>

namespace obrel {

// The error of the purchasing-power provider and the price calculator.
class PriceLocalizationError : public UserFacingError {
public:
    enum class Case { invalidDataset, datasetMissing, datasetUnavailable, invalidBasePrice };

    // `detail` is one of the provider's or the calculator's check sentences.
    static PriceLocalizationError invalidDataset(QString detail);
    static PriceLocalizationError datasetMissing() { return PriceLocalizationError(Case::datasetMissing); }
    static PriceLocalizationError datasetUnavailable() { return PriceLocalizationError(Case::datasetUnavailable); }
    static PriceLocalizationError invalidBasePrice() { return PriceLocalizationError(Case::invalidBasePrice); }

    Case errorCase() const { return m_case; }
    // The detail text of invalidDataset; empty for the other cases.
    const QString &detail() const { return m_detail; }

    QString message() const override;

private:
    explicit PriceLocalizationError(Case errorCase, QString detail = {})
        : m_case(errorCase), m_detail(std::move(detail))
    {
    }

    Case m_case;
    QString m_detail;
};

} // namespace obrel
