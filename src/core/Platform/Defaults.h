#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace obrel {

// The user's stored preferences. One object per process is the only writer,
// so every open window hears about a change at once through `changed`.
class Defaults : public QObject {
    Q_OBJECT
public:
    static inline const QString appearanceKey = QStringLiteral("Quorvane.appearance");
    static inline const QString fontSizeKey = QStringLiteral("Quorvane.fontSize");
    static inline const QString settingsSectionKey = QStringLiteral("Quorvane.settingsSection");
    static inline const QString analyticsEnabledKey = QStringLiteral("Obrel.analyticsEnabled");

    // The process-wide preferences in the user's standard settings file.
    static Defaults &shared();

    // Preferences kept in the given INI file (tests use a temporary one).
    explicit Defaults(const QString &iniFilePath, QObject *parent = nullptr);
    ~Defaults() override;

    // Moves the preferences to another INI file; every key reports a change.
    void useFile(const QString &iniFilePath);
    QString fileName() const;

    // "system" when missing; any other text is returned as stored.
    QString appearance() const;
    // 13 when missing or not a whole number; never clamped.
    int fontSize() const;
    // "general" when missing.
    QString settingsSection() const;
    // True when missing or when the stored value is not a Boolean.
    bool analyticsEnabled() const;

    void setAppearance(const QString &value);
    void setFontSize(int value);
    void setSettingsSection(const QString &value);
    void setAnalyticsEnabled(bool value);

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    // Stores any value under any key (an invalid QVariant removes the key).
    void setValue(const QString &key, const QVariant &value);

signals:
    void changed(const QString &key);
    // A change could not be written to the file (it stays in effect for this
    // run); said once, with why, until the file is replaced by useFile().
    void saveFailed(const QString &message);

private:
    Defaults();
    // Why the file cannot be written, as the user reads it.
    QString saveFailure() const;

    std::unique_ptr<QSettings> m_settings;
    bool m_toldSaveFailed = false;
};

} // namespace obrel
