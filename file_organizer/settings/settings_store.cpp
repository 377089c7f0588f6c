#include "settings/settings_store.h"

using namespace Qt::StringLiterals;

SettingsOpener& settings_opener() {
    static SettingsOpener opener = [] {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           u"Corvantis"_s, u"FileOrganizer"_s);
    };
    return opener;
}

std::unique_ptr<QSettings> open_settings() {
    return settings_opener()();
}
