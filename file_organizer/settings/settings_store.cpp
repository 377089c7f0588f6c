#include "settings/settings_store.h"

using namespace Qt::StringLiterals;

std::unique_ptr<QSettings> native_settings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       u"Corvantis"_s, u"FileOrganizer"_s);
}

SettingsOpener& settings_opener() {
    static SettingsOpener opener = native_settings;
    return opener;
}

std::unique_ptr<QSettings> open_settings() {
    return settings_opener()();
}
