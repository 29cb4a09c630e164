/*
 * Keeps the recently opened model paths, newest first, in one settings key. List drops entries
 * whose files are gone, repeats and any past RecentModelCount, and writes the list back only when
 * that changed it. Remember starts from List, so a path opened again moves to the front instead of
 * appearing twice.
 */
#include "RecentModels.h"

#include <QFileInfo>
#include <QSettings>

namespace {

constexpr const char* RecentModelsKey = "RecentModels";

} // namespace

TRecentModels::TRecentModels(const QString& settingsFile)
    : settings_(settingsFile.isEmpty()
                    ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  "ostrel", "ostrel-editor")
                    : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {}

TRecentModels::~TRecentModels() = default;

QStringList TRecentModels::List() {
    const QStringList remembered = settings_->value(RecentModelsKey).toStringList();
    QStringList present;
    for (const QString& path : remembered)
        if (QFileInfo(path).isFile() && !present.contains(path)) present << path;
    while (present.size() > RecentModelCount)
        present.removeLast();
    // Writing only on a change means a plain read does not rewrite the settings file.
    if (present != remembered) {
        settings_->setValue(RecentModelsKey, present);
        settings_->sync();
    }
    return present;
}

void TRecentModels::Remember(const QString& path) {
    QStringList recent = List();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > RecentModelCount)
        recent.removeLast();
    settings_->setValue(RecentModelsKey, recent);
    settings_->sync();
}
