#pragma once
// Heavy headers shared by most of the library; compiled once.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
