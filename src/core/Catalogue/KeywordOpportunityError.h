/*
 * Carries one of two chart failure kinds as a user-facing error; the kind is fixed at
 * construction, selects the message and alone decides equality.
 */
#pragma once

#include "Platform/UserFacingError.h"

namespace obrel {

// Failures of the top-free chart keyword source.
class KeywordOpportunityError : public UserFacingError {
public:
    enum class Case { InvalidResponse, Unavailable };

    explicit KeywordOpportunityError(Case errorCase) : m_case(errorCase) {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    bool operator==(const KeywordOpportunityError &other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

} // namespace obrel
