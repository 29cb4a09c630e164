// ScenePlacementChoice: the editor's scene import options (units, up axis,
// place: ModelPlacement.h), remembered between runs in the editor's settings
// file, passed to the import child as the tool's options, and the scene's
// size in its own units as the editor last measured it.
//
// Qt Core only. The settings are read and written in the calling thread;
// a save is written out at once. Values that do not read back as a
// placement (a scale of 0, an unknown axis) read as the default.
#pragma once

#include "ModelPlacement.h"

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

class TScenePlacementChoice {
  public:
    // settingsFile: an INI file; empty for the user's settings (the file
    // RecentModels uses too).
    explicit TScenePlacementChoice(const QString& settingsFile = QString());
    ~TScenePlacementChoice();

    // The choice made last (the default placement when none was).
    ModelPlacement Last() const;
    void Remember(const ModelPlacement& placement);

  private:
    std::unique_ptr<QSettings> settings_;
};

// The tool's options for placement ("--up", "z", "--fit", "50", ...); empty
// for none.
QStringList PlacementArguments(const ModelPlacement& placement);

// The scene's size in its own units, from a model converted from it with
// placement: the extents of its box at frame 0 ("2 x 1 x 0.5"), turned back
// to the source's axes and divided by its scale; empty when the model has no
// vertex, or when placement fitted it (the source's scale is lost then).
QString SourceSizeText(const class TModel& model, const ModelPlacement& placement);
