#pragma once

#include "AppModel/AppModel.h"

#include <QUuid>

namespace obrel {

// What the workspace pane shows: one app in one mode. A change of either
// replaces the content with a fresh one.
struct WorkspaceIdentity {
    QUuid appID;
    AppModel::Mode mode = AppModel::Mode::keywords;

    bool operator==(const WorkspaceIdentity &) const = default;
};

inline size_t qHash(const WorkspaceIdentity &identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.appID, rawValue(identity.mode));
}

} // namespace obrel
