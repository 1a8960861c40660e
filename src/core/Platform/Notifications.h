#pragma once

#include <QObject>
#include <QString>

namespace obrel {

// In-process notifications: a post reaches every receiver at once, on the
// posting (main) thread, without sender or payload.
class Notifications : public QObject {
    Q_OBJECT
public:
    static inline const QString addKeywords = QStringLiteral("obrel.addKeywords");

    static Notifications &defaultCenter();

    void post(const QString &name);

signals:
    void posted(const QString &name);
};

} // namespace obrel
