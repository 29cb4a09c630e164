/*
 * Stores the scene import placement in four settings keys and turns a placement into the tool's
 * options or a size text. Last reads each key on its own and falls back to the default field by
 * field. Remember writes all four keys and syncs. PlacementArguments emits options only for fields
 * that differ from the default. SourceSizeText undoes the up-axis turn and the scale on a
 * converted model's frame-0 box.
 */
#include "ScenePlacementChoice.h"

#include <QSettings>

#include <cmath>
#include <utility>

namespace {

constexpr const char* UpKey = "SceneImport/Up";
constexpr const char* ScaleKey = "SceneImport/Scale";
constexpr const char* FitKey = "SceneImport/Fit";
constexpr const char* CenterKey = "SceneImport/Center";

// Nine significant digits pass a typed value such as 0.0254 through as "0.0254" rather than a
// longer float form.
QString Number(double value) {
    return QString::number(value, 'g', 9);
}

} // namespace

TScenePlacementChoice::TScenePlacementChoice(const QString& settingsFile)
    : settings_(settingsFile.isEmpty()
                    ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  "ostrel", "ostrel-editor")
                    : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {}

TScenePlacementChoice::~TScenePlacementChoice() = default;

ModelPlacement TScenePlacementChoice::Last() const {
    ModelPlacement placement;
    if (settings_->value(UpKey).toString() == "z") placement.Up = UpAxis::Z;
    bool ok = false;
    const double scale = settings_->value(ScaleKey, 1.0).toDouble(&ok);
    if (ok && scale > 0 && std::isfinite(scale)) placement.Scale = scale;
    const double fit = settings_->value(FitKey, 0.0).toDouble(&ok);
    if (ok && fit > 0 && std::isfinite(fit)) placement.FitSize = fit;
    // Fit wins over scale. A stored fit of 50 with a scale of 2.54 reads back as fit 50 and scale
    // 1, which matches PlacementArguments sending --fit alone.
    if (placement.FitSize > 0) placement.Scale = 1; // the two exclude each other
    const QString center = settings_->value(CenterKey).toString();
    if (center == "origin") placement.Center = CenterRule::Origin;
    if (center == "bottom") placement.Center = CenterRule::Bottom;
    return placement;
}

void TScenePlacementChoice::Remember(const ModelPlacement& placement) {
    settings_->setValue(UpKey, placement.Up == UpAxis::Z ? "z" : "y");
    settings_->setValue(ScaleKey, placement.Scale);
    settings_->setValue(FitKey, placement.FitSize);
    settings_->setValue(CenterKey, placement.Center == CenterRule::Origin   ? "origin"
                                   : placement.Center == CenterRule::Bottom ? "bottom"
                                                                            : "none");
    settings_->sync();
}

QStringList PlacementArguments(const ModelPlacement& placement) {
    QStringList arguments;
    if (placement.Up == UpAxis::Z)
        arguments << "--up"
                  << "z";
    if (placement.FitSize > 0)
        arguments << "--fit" << Number(placement.FitSize);
    else if (placement.Scale != 1)
        arguments << "--scale" << Number(placement.Scale);
    if (placement.Center == CenterRule::Origin)
        arguments << "--center"
                  << "origin";
    if (placement.Center == CenterRule::Bottom)
        arguments << "--center"
                  << "bottom";
    return arguments;
}

QString SourceSizeText(const TModel& model, const ModelPlacement& placement) {
    TVec3 low{}, high{};
    if (placement.FitSize > 0 || !Frame0Box(model, low, high)) return {};
    double x = double(high.X) - low.X, y = double(high.Y) - low.Y, z = double(high.Z) - low.Z;
    if (placement.Up == UpAxis::Z) std::swap(y, z); // the turn took the source's Z to Y
    // Example: a box 2.54 x 5.08 x 1 with Up Z and Scale 2.54 becomes x 2.54, y 1, z 5.08 after
    // the swap, then "1 x 0.3937 x 2".
    const double s = placement.Scale;
    return QString::number(x / s, 'g', 4) + " x " + QString::number(y / s, 'g', 4) + " x " +
           QString::number(z / s, 'g', 4);
}
