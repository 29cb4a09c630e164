// ostrel render: one frame of the editor's view of a model, drawn off-screen
// through the same scene code, written as a PNG of the part of the view that
// the editor's window shows above its mesh list and status bar. A scene is
// read through the same import as convert's, with its options and limits.
#include "commands.h"

#include "FilePaths.h"
#include "ModelTexture.h"
#include "model_picture.h"
#include "scene_input.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

struct RenderOptions {
    std::string Model, Output;
    int Width = 632, Height = 344; // the default window's view above the panel
    float Rot[2] = {0, 0};
    float Cam[3] = {0, 0, 100};
    TViewSwitches Switches;
    bool FrameModel = false;
    int Frames = 1; // --frames N: draw N frames and report their times
};

// Empty on success, else the usage error. The options' values are checked by the parser.
std::string ReadOptions(const ParsedCommand& command, RenderOptions& o) {
    if (const OptionValue* size = command.Value("--size")) {
        o.Width = static_cast<int>(size->Numbers[0]);
        o.Height = static_cast<int>(size->Numbers[1]);
    }
    if (const OptionValue* rot = command.Value("--rot")) std::copy_n(rot->Floats, 2, o.Rot);
    if (const OptionValue* cam = command.Value("--cam")) std::copy_n(cam->Floats, 3, o.Cam);
    o.FrameModel = command.Has("--frame-model");
    o.Frames = static_cast<int>(command.Number("--frames", 1));
    o.Switches.Wireframe = command.Has("--wireframe");
    if (command.Has("--no-textures")) o.Switches.Textures = false;
    if (command.Has("--no-lighting")) o.Switches.Lighting = false;
    if (command.Has("--no-cull")) o.Switches.CullFace = false;
    if (command.Has("--no-grid")) o.Switches.Grid = false;
    if (command.Has("--no-axis")) o.Switches.Axis = false;
    const std::vector<std::string>& files = command.Operands;
    if (files[0] == StandardOutputName)
        return "reads the model from a file, not from standard input";
    if (!AcceptsOutput(files[1], ".png"))
        return "writes a PNG file: the output's name must end in .png (or be - for standard "
               "output), not '" +
               files[1] + "'";
    o.Model = files[0];
    o.Output = files[1];
    return {};
}

} // namespace

int RunRender(const ParsedCommand& command) {
    RenderOptions options;
    if (const std::string problem = ReadOptions(command, options); !problem.empty())
        return UsageError("render: " + problem);

    // The picture never replaces what it is drawn from.
    TInputFiles inputs;
    inputs.Add(options.Model, "the model");
    inputs.Add(FindModelTexture(options.Model), "the model's texture");
    if (std::optional<ModelFileError> clash =
            inputs.CheckOutput(OutputFileToCheck(options.Output))) {
        std::fprintf(stderr, "Can't save the picture\n%s\n",
                     VisibleMessage(clash->Describe()).c_str());
        return 1;
    }

    // A scene is drawn as convert makes it a model (scene_input.h).
    SceneInputOptions sceneOptions;
    if (std::string usage; !SceneInputOptionsOf(command, sceneOptions, usage))
        return UsageError(usage);
    StartWatchdog(sceneOptions, options.Model);
    TConvertedScene converted;
    if (IsSceneFile(options.Model)) {
        if (std::optional<ModelFileError> error = converted.Convert(options.Model, sceneOptions)) {
            std::fprintf(stderr, "Can't import this model\n%s\n",
                         VisibleMessage(error->Describe()).c_str());
            return 1;
        }
    }

    TModelPictureRequest request;
    request.Model = converted.ModelPath().empty() ? options.Model : converted.ModelPath();
    request.WarnNoTexture = converted.ModelPath().empty();
    request.Width = options.Width;
    request.Height = options.Height;
    // The surface is the view above the panel and the status bar.
    request.Area = TSceneArea{options.Width, options.Height + ViewCoveredHeight, ViewCoveredHeight};
    std::copy(std::begin(options.Rot), std::end(options.Rot), request.Rot);
    std::copy(std::begin(options.Cam), std::end(options.Cam), request.Cam);
    request.Switches = options.Switches;
    request.FrameModel = options.FrameModel;
    request.Frames = options.Frames;
    QImage picture;
    if (!DrawModelPicture(request, picture)) return 1;
    return SavePicturePng(picture, options.Output) ? 0 : 1;
}
