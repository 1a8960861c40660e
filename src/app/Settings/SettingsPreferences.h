#pragma once

#include <QString>

namespace obrel {

// The appearance preference, stored by raw value.
enum class AppAppearance { system, light, dark };

QString rawValue(AppAppearance appearance);
QString title(AppAppearance appearance);
// Text that names no appearance reads as system.
AppAppearance appAppearance(const QString &raw);

// The settings tab, stored by raw value.
enum class AppSettingsSection { general, appStoreConnect, openAI };

QString rawValue(AppSettingsSection section);
// Text that names no section reads as general.
AppSettingsSection appSettingsSection(const QString &raw);

inline constexpr AppAppearance allAppearances[] = {AppAppearance::system, AppAppearance::light, AppAppearance::dark};
inline constexpr AppSettingsSection allSettingsSections[] = {AppSettingsSection::general,
                                                             AppSettingsSection::appStoreConnect,
                                                             AppSettingsSection::openAI};

} // namespace obrel
