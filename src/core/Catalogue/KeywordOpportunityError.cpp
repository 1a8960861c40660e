/*
 * Maps each chart failure to its user-facing sentence; a value outside the enum gives an empty
 * string.
 */
#include "KeywordOpportunityError.h"

namespace obrel {

QString KeywordOpportunityError::message() const
{
    switch (m_case) {
    case Case::InvalidResponse: return QStringLiteral("Apple returned an invalid chart response.");
    case Case::Unavailable: return QStringLiteral("Live App Store keyword opportunities are temporarily unavailable.");
    }
    return {};
}

} // namespace obrel
