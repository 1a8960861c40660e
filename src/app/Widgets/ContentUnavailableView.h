#pragma once

#include <QString>

class QWidget;

namespace obrel {

// The standard placeholder where content is missing: a symbol, a title and an
// optional description (none when empty), centred in the space it is given.
// The labels are named "unavailableTitle" and "unavailableDescription". An
// action (a button) goes under the description.
QWidget *contentUnavailableView(const QString &symbol, const QString &title, const QString &description,
                                QWidget *parent = nullptr, QWidget *action = nullptr);

} // namespace obrel
