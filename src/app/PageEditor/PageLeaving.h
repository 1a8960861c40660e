#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace obrel {

class AppModel;

// What a switch takes away in every window (the mode and the app shown are
// the model's): an app is selected (the mode's view goes; the workspace's
// sheets stay with it unless the mode becomes Keywords), or the mode changes
// or no app is shown (the workspace's sheets close too).
enum class Leaving { selection, workspace };

// What the App Store page and the price view of every window hold typed and
// not saved (the page's sheets included), said as a quit says it.
QStringList typedPageText(const AppModel &model);

// Before what `leaving` takes away goes: `go` runs at once when nothing is
// typed there, or after "Leave Anyway". "Don't Leave", Escape and the
// question's close box change nothing and run `stay`, as does a switch that
// would lose typed text asked for while another question about typed text is
// open (that one comes forward). `act` ends "If you … now": what the user asked for ("switch to
// Ratings").
void leavePageAsking(QWidget *over, const AppModel &model, const QString &act, std::function<void()> go,
                     std::function<void()> stay = {}, Leaving leaving = Leaving::selection);

// The message of a question about losing `typed` by doing `act` now.
QString typedLossMessage(const QStringList &typed, const QString &act);

} // namespace obrel
