#pragma once

#include <QUrl>

#include <functional>

namespace obrel {

// Opens a web address in the user's default browser. Tests replace the
// opener to see what would have been opened.
void openExternalUrl(const QUrl &url);
// Replaces the opener (an empty function restores the desktop's).
void setExternalUrlOpener(std::function<void(const QUrl &)> opener);

} // namespace obrel
