#pragma once

#include <QSettings>

#include <functional>
#include <memory>

// Opens the store where the program remembers its setup between runs: the user's native
// settings (the registry on Windows, an INI file under the XDG config folder elsewhere).
using SettingsOpener = std::function<std::unique_ptr<QSettings>()>;

// What open_settings calls; tests point it at files of their own.
SettingsOpener& settings_opener();
std::unique_ptr<QSettings> open_settings();
