/*
 * Hands each address to one replaceable function kept in a static for the whole process, or to
 * QDesktopServices while that function is empty.
 */
#include "ExternalUrl.h"

#include <QDesktopServices>

namespace obrel {

namespace {
std::function<void(const QUrl &)> &opener()
{
    static std::function<void(const QUrl &)> current;
    return current;
}
} // namespace

void openExternalUrl(const QUrl &url)
{
    if (opener()) {
        opener()(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

void setExternalUrlOpener(std::function<void(const QUrl &)> replacement)
{
    opener() = std::move(replacement);
}

} // namespace obrel
