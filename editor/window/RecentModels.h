// RecentModels: the models opened last, newest first, remembered between
// runs in a settings file (the key "RecentModels"). Models whose files are
// gone leave the list whenever it is read.
//
// Qt Core only. The settings file is read and written in the calling
// thread; every change is written out at once.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

// How many models are remembered.
inline constexpr int RecentModelCount = 8;

class TRecentModels {
  public:
    // settingsFile: an INI file; empty for the user's settings
    // (~/.config/ostrel/ostrel-editor.ini).
    explicit TRecentModels(const QString& settingsFile = QString());
    ~TRecentModels();

    // The remembered models whose files still exist, newest first, at most
    // RecentModelCount, each once; the settings keep only those.
    QStringList List();
    // path (absolute) becomes the newest.
    void Remember(const QString& path);
    // The settings file itself, for the window's other remembered choices.
    QSettings& Settings() { return *settings_; }

  private:
    std::unique_ptr<QSettings> settings_;
};
