/*
 * Keeps the user's preferences in a QSettings file and announces changes. The typed getters fall
 * back to a default when the stored value does not fit; the typed setters go through setValue(),
 * which stores, syncs, emits changed() and then looks for a write error. On the first such error
 * saveFailure() has probeFolder() retry the steps of a save to learn the system's reason.
 * m_toldSaveFailed holds back further reports until useFile() resets it.
 */
#include "Defaults.h"

#include "StorageFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace obrel {

namespace {

// The keys useFile() announces; a new preference belongs here too, or its listeners miss a change
// of file.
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
        // Stricter than toInt(), which ignores surrounding spaces: "+14" passes, " 14" and "14px"
        // do not.
        static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
        if (!pattern.match(text).hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        // Digits alone can still overflow: "3000000000" matches the pattern but fails here and
        // gives no number.
        const int number = text.toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Why nothing can be written in `folder`: tries what saving does (make the
// folder, write and flush a file in it) and reads the system's answer.
std::optional<StorageFailure::Case> probeFolder(const QString &folder, qint64 bytes)
{
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), made);
    if (made) {
        return StorageFailure::fromErrno(made.value());
    }
    // mkstemp replaces the six X characters in place, so the buffer must be writable and
    // afterwards holds the real path for unlink.
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.obrel-probe-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return StorageFailure::fromErrno(errno);
    }
    // Noted and not returned at once, so the probe file is still closed and removed after a failed
    // write.
    std::optional<StorageFailure::Case> failure;
    // Between 1 byte and 1 MiB: a 200-byte settings file leads to a 4296-byte probe, a 3 MiB one
    // to a probe of 1 MiB.
    const QByteArray block(int(std::clamp<qint64>(bytes, 1, 1 << 20)), ' ');
    if (::write(fd, block.constData(), size_t(block.size())) != block.size() || ::fsync(fd) != 0) {
        failure = StorageFailure::fromErrno(errno);
    }
    ::close(fd);
    ::unlink(name.constData());
    return failure;
}

} // namespace

Defaults &Defaults::shared()
{
    // Not deleted, so no static destructor ends it while other code may still use it at exit.
    static Defaults *instance = new Defaults();
    return *instance;
}

// QSettings finds its file from the application's organization and name, so these must be set
// before the first call of shared().
Defaults::Defaults() : m_settings(std::make_unique<QSettings>()) {}

Defaults::Defaults(const QString &iniFilePath, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

Defaults::~Defaults() = default;

void Defaults::useFile(const QString &iniFilePath)
{
    // Writes pending changes to the old file before its object is replaced.
    m_settings->sync();
    m_settings = std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat);
    m_toldSaveFailed = false;
    // Emitted after the switch, so a handler that reads a preference gets the new file's value.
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
        // The match is exact: the texts "False" and "0" leave analytics enabled.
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
    // Writes now, so that status() below already reflects this change.
    m_settings->sync();
    // Comes before the error check because the new value holds for this run even when the write
    // failed.
    emit changed(key);
    // QSettings keeps its first error: the first failed save is said, once.
    if (m_settings->status() == QSettings::AccessError && !m_toldSaveFailed) {
        // Set before the signal, so a handler that stores another preference does not bring a
        // second report.
        m_toldSaveFailed = true;
        emit saveFailed(saveFailure());
    }
}

QString Defaults::saveFailure() const
{
    // A file that does not exist has size 0, and the probe then writes 4096 bytes.
    const QFileInfo file(m_settings->fileName());
    const QString folder = file.absolutePath();
    // As large as the file it would write, so a nearly full disk answers too.
    const auto which = probeFolder(folder, file.size() + 4096);
    // The folder accepted the probe, so the cause is not known and the message names the file
    // instead.
    if (!which) {
        return QStringLiteral("The settings could not be saved to %1.").arg(file.absoluteFilePath());
    }
    return StorageFailure(*which, folder, QStringLiteral("The settings could not be saved")).message();
}

} // namespace obrel
