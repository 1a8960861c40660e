/*
 * Builds the refresh states that carry a payload. Each factory sets just the field its case uses,
 * since equality compares both payload fields besides the case.
 */
#include "RefreshState.h"

namespace obrel {

RefreshState RefreshState::succeeded(const QDateTime &at)
{
    RefreshState state(Case::succeeded);
    state.m_instant = at;
    return state;
}

RefreshState RefreshState::rateLimited(const std::optional<QDateTime> &retryAt)
{
    RefreshState state(Case::rateLimited);
    state.m_instant = retryAt;
    return state;
}

RefreshState RefreshState::failed(const QString &message)
{
    RefreshState state(Case::failed);
    state.m_message = message;
    return state;
}

} // namespace obrel
