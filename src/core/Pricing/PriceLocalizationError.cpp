/*
 * Builds the invalidDataset error and gives each case its user-facing sentence; only
 * invalidDataset adds the detail text.
 */
#include "PriceLocalizationError.h"

namespace obrel {

PriceLocalizationError PriceLocalizationError::invalidDataset(QString detail)
{
    return PriceLocalizationError(Case::invalidDataset, std::move(detail));
}

QString PriceLocalizationError::message() const
{
    switch (m_case) {
    case Case::invalidDataset: return QStringLiteral("The purchasing-power dataset is invalid: ") + m_detail;
    case Case::datasetMissing: return QStringLiteral("The cached purchasing-power dataset is missing.");
    case Case::datasetUnavailable:
        return QStringLiteral("The purchasing-power dataset could not be downloaded and no cached copy is available.");
    case Case::invalidBasePrice: return QStringLiteral("Enter a valid US price greater than or equal to zero.");
    }
    // Each enumerator returns above. With no default label, compilers can warn when a new case
    // lacks a sentence.
    return {};
}

} // namespace obrel
