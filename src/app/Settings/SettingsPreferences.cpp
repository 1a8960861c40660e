/*
 * Turns the appearance and settings tab choices into stored text and back, and gives appearances
 * their titles. Reading back compares the text with what rawValue writes, so the two directions
 * cannot drift apart.
 */
#include "Settings/SettingsPreferences.h"

namespace obrel {

// These strings are what gets stored: after a change to one, text saved earlier would read back as
// system.
QString rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system: return QStringLiteral("system");
    case AppAppearance::light: return QStringLiteral("light");
    case AppAppearance::dark: return QStringLiteral("dark");
    }
    // Reached only by a number cast to the enum that matches no case.
    return QStringLiteral("system");
}

QString title(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system: return QStringLiteral("System");
    case AppAppearance::light: return QStringLiteral("Light");
    case AppAppearance::dark: return QStringLiteral("Dark");
    }
    return QStringLiteral("System");
}

// The match is exact and case-sensitive: "dark" gives dark, while "Dark" or empty text gives
// system.
AppAppearance appAppearance(const QString &raw)
{
    for (AppAppearance appearance : allAppearances) {
        if (rawValue(appearance) == raw) {
            return appearance;
        }
    }
    return AppAppearance::system;
}

QString rawValue(AppSettingsSection section)
{
    switch (section) {
    case AppSettingsSection::general: return QStringLiteral("general");
    case AppSettingsSection::appStoreConnect: return QStringLiteral("appStoreConnect");
    case AppSettingsSection::openAI: return QStringLiteral("openAI");
    }
    return QStringLiteral("general");
}

AppSettingsSection appSettingsSection(const QString &raw)
{
    for (AppSettingsSection section : allSettingsSections) {
        if (rawValue(section) == raw) {
            return section;
        }
    }
    return AppSettingsSection::general;
}

} // namespace obrel
