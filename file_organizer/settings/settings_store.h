#pragma once

#include <QSettings>

#include <functional>
#include <memory>

// The store where the program remembers its setup between runs: the user's native settings
// (the registry on Windows, Corvantis/FileOrganizer.conf under the XDG config folder elsewhere).
std::unique_ptr<QSettings> native_settings();

// What open_settings opens: native_settings, unless tests point it at files of their own.
using SettingsOpener = std::function<std::unique_ptr<QSettings>()>;
SettingsOpener& settings_opener();
std::unique_ptr<QSettings> open_settings();
