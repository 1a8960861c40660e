#include "Defaults.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace obrel {

namespace {

const QStringList allKeys()
{
    return {Defaults::appearanceKey, Defaults::fontSizeKey, Defaults::settingsSectionKey,
            Defaults::analyticsEnabledKey};
}

// A whole number written as text or as a number; anything else is no number.
std::optional<int> wholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        bool ok = false;
        const int number = value.toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (number == static_cast<double>(static_cast<int>(number))) {
            return static_cast<int>(number);
        }
        return std::nullopt;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString();
        static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
        if (!pattern.match(text).hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        const int number = text.toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

Defaults &Defaults::shared()
{
    static Defaults *instance = new Defaults();
    return *instance;
}

Defaults::Defaults() : m_settings(std::make_unique<QSettings>()) {}

Defaults::Defaults(const QString &iniFilePath, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

Defaults::~Defaults() = default;

void Defaults::useFile(const QString &iniFilePath)
{
    m_settings->sync();
    m_settings = std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat);
    for (const QString &key : allKeys()) {
        emit changed(key);
    }
}

QString Defaults::fileName() const
{
    return m_settings->fileName();
}

QString Defaults::appearance() const
{
    const QVariant stored = m_settings->value(appearanceKey);
    if (!stored.isValid() || (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray)) {
        return QStringLiteral("system");
    }
    return stored.toString();
}

int Defaults::fontSize() const
{
    return wholeNumber(m_settings->value(fontSizeKey)).value_or(13);
}

QString Defaults::settingsSection() const
{
    const QVariant stored = m_settings->value(settingsSectionKey);
    if (!stored.isValid() || (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray)) {
        return QStringLiteral("general");
    }
    return stored.toString();
}

bool Defaults::analyticsEnabled() const
{
    const QVariant stored = m_settings->value(analyticsEnabledKey);
    if (stored.typeId() == QMetaType::Bool) {
        return stored.toBool();
    }
    // The INI file keeps a Boolean as the bare words true and false; any other
    // text is not a Boolean and counts as enabled.
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text == QLatin1String("false")) {
            return false;
        }
    }
    return true;
}

void Defaults::setAppearance(const QString &value)
{
    setValue(appearanceKey, value);
}

void Defaults::setFontSize(int value)
{
    setValue(fontSizeKey, value);
}

void Defaults::setSettingsSection(const QString &value)
{
    setValue(settingsSectionKey, value);
}

void Defaults::setAnalyticsEnabled(bool value)
{
    setValue(analyticsEnabledKey, value);
}

QVariant Defaults::value(const QString &key) const
{
    return m_settings->value(key);
}

bool Defaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void Defaults::setValue(const QString &key, const QVariant &value)
{
    if (value.isValid()) {
        m_settings->setValue(key, value);
    } else {
        m_settings->remove(key);
    }
    m_settings->sync();
    emit changed(key);
}

} // namespace obrel
