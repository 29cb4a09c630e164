// ostrel render: one frame of the editor's view of a model, drawn off-screen
// through the same scene code, written as a PNG of the part of the view that
// the editor's window shows above its mesh list and status bar.
#include "commands.h"

#include "FilePaths.h"
#include "ModelTexture.h"
#include "model_picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// Largest picture side; keeps the off-screen surface within reason.
constexpr int MaxRenderSide = 8192;
// Most frames --frames draws.
constexpr int MaxTimedFrames = 100000;

bool ParseFloats(const std::string& text, float* out, int count) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') return false;
            ++p;
        }
        const auto result = std::from_chars(p, end, out[i]);
        if (result.ec != std::errc() || !std::isfinite(out[i])) return false;
        p = result.ptr;
    }
    return p == end;
}

bool ParseSize(const std::string& text, int& width, int& height) {
    const char* p = text.data();
    const char* end = p + text.size();
    auto result = std::from_chars(p, end, width);
    if (result.ec != std::errc() || result.ptr == end || (*result.ptr != 'x' && *result.ptr != 'X'))
        return false;
    result = std::from_chars(result.ptr + 1, end, height);
    return result.ec == std::errc() && result.ptr == end && width >= 1 && height >= 1 &&
           width <= MaxRenderSide && height <= MaxRenderSide;
}

struct RenderOptions {
    std::string Model, Output;
    int Width = 632, Height = 344; // the default window's view above the panel
    float Rot[2] = {0, 0};
    float Cam[3] = {0, 0, 100};
    TViewSwitches Switches;
    bool FrameModel = false;
    int Frames = 1; // --frames N: draw N frames and report their times
};

// Empty on success, else the usage error.
std::string ParseOptions(const std::vector<std::string>& args, RenderOptions& o) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string* {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        if (arg == "--size") {
            const std::string* v = value();
            if (!v || !ParseSize(*v, o.Width, o.Height))
                return "--size takes WIDTHxHEIGHT, each 1 to " + std::to_string(MaxRenderSide);
        } else if (arg == "--rot") {
            const std::string* v = value();
            if (!v || !ParseFloats(*v, o.Rot, 2)) return "--rot takes X,Y in degrees";
        } else if (arg == "--cam") {
            const std::string* v = value();
            if (!v || !ParseFloats(*v, o.Cam, 3)) return "--cam takes X,Y,Z";
        } else if (arg == "--frame-model") {
            o.FrameModel = true;
        } else if (arg == "--frames") {
            const std::string* v = value();
            int n = 0;
            if (!v ||
                std::from_chars(v->data(), v->data() + v->size(), n).ptr != v->data() + v->size() ||
                n < 1 || n > MaxTimedFrames)
                return "--frames takes a number of frames from 1 to " +
                       std::to_string(MaxTimedFrames);
            o.Frames = n;
        } else if (arg == "--wireframe") {
            o.Switches.Wireframe = true;
        } else if (arg == "--no-textures") {
            o.Switches.Textures = false;
        } else if (arg == "--no-lighting") {
            o.Switches.Lighting = false;
        } else if (arg == "--no-cull") {
            o.Switches.CullFace = false;
        } else if (arg == "--no-grid") {
            o.Switches.Grid = false;
        } else if (arg == "--no-axis") {
            o.Switches.Axis = false;
        } else if (!arg.empty() && arg[0] == '-' && arg != StandardOutputName) {
            return "unknown option '" + arg + "'";
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return "expects a model file and an output PNG file";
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

int RunRender(const std::vector<std::string>& args) {
    RenderOptions options;
    if (const std::string problem = ParseOptions(args, options); !problem.empty())
        return UsageError("render: " + problem);

    // The picture never replaces what it is drawn from.
    TInputFiles inputs;
    inputs.Add(options.Model, "the model");
    inputs.Add(FindModelTexture(options.Model), "the model's texture");
    if (std::optional<ModelFileError> clash =
            inputs.CheckOutput(OutputFileToCheck(options.Output))) {
        std::fprintf(stderr, "Can't save the picture\n%s\n", clash->Describe().c_str());
        return 1;
    }

    TModelPictureRequest request;
    request.Model = options.Model;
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
