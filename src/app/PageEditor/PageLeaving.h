#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace obrel {

class AppModel;

// What the App Store page and the price view of every window hold typed and
// not saved (the page's sheets included), said as a quit says it.
QStringList typedPageText(const AppModel &model);

// Before every window's App Store page goes (another mode, another app or
// none, a new app shown): `go` runs at once when nothing is typed there, or
// after "Leave Anyway". "Don't Leave", Escape and the question's close box
// change nothing and run `stay`. `act` ends "If you … now": what the user
// asked for ("switch to Ratings").
void leavePageAsking(QWidget *over, const AppModel &model, const QString &act, std::function<void()> go,
                     std::function<void()> stay = {});

// The message of a question about losing `typed` by doing `act` now.
QString typedLossMessage(const QStringList &typed, const QString &act);

} // namespace obrel
