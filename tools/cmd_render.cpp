// ostrel render: one frame of the editor's view of a model, drawn off-screen
// through the same scene code, written as a PNG of the part of the view that
// the editor's window shows above its mesh list and status bar.
#include "commands.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "ModelFiles.h"
#include "ModelValidation.h"
#include "Scene.h"
#include "headless_gl.h"
#include "l_gl.h"

#include <QBuffer>
#include <QImage>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Largest picture side; keeps the off-screen surface within reason.
constexpr int MaxRenderSide = 8192;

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

// Writes the PNG to the output file, or to standard output for "-".
std::optional<ModelFileError> SavePicture(const std::string& output, const QByteArray& png) {
    const std::vector<TFilePiece> pieces = {
        {reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size())}};
    if (output != StandardOutputName) return WriteFileAtomically(output, pieces);
    std::fflush(stdout); // whatever was printed before goes out first
    return WriteOpenFile(STDOUT_FILENO, "standard output", pieces);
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

    HeadlessGL surface(options.Width, options.Height);
    WindowHandle = &surface;
    if (!InitGL()) {
        std::fprintf(stderr, "Can't initialize OpenGL context\n%s\n", surface.Error().c_str());
        WindowHandle = nullptr;
        return 1;
    }

    int status = 0;
    {
        TModel model;
        if (std::optional<ModelFileError> error =
                OpenModelFile(model, options.Model, TextureCacheLoader())) {
            std::fprintf(stderr, "Can't import this model\n%s\n", error->Describe().c_str());
            status = 1;
        } else {
            Model = &model;
            CamPos = Vector(options.Cam[0], options.Cam[1], options.Cam[2]);
            CamRotX = options.Rot[0];
            CamRotY = options.Rot[1];
            ViewSwitches = options.Switches;
            if (ViewSwitches.Textures && model.Texture == 0) {
                const std::string problem =
                    TextureProblem(options.Model, InspectTexture(options.Model));
                std::fprintf(stderr, "warning: No texture: %s\n",
                             problem.empty() ? "the texture could not be loaded" : problem.c_str());
            }
            // The surface is the view above the panel and the status bar.
            const TSceneArea area{options.Width, options.Height + ViewCoveredHeight,
                                  ViewCoveredHeight};
            if (options.FrameModel) {
                model.UpdateAnimation(0); // the pose the frame shows
                if (!FrameModelCamera(&model, area, options.Rot[0], options.Rot[1]))
                    std::fprintf(stderr, "warning: %s\n", BeyondReachMessage);
            }
            RenderBusy = false;
            RenderScene(area);
            Model = nullptr;

            const std::vector<uint8_t> rgb = surface.ReadPixelsRGB();
            QImage image(options.Width, options.Height, QImage::Format_RGB888);
            const size_t row = size_t(options.Width) * 3;
            for (int y = 0; y < options.Height; ++y) // GL rows run bottom-up
                std::memcpy(image.scanLine(y), rgb.data() + row * size_t(options.Height - 1 - y),
                            row);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) {
                std::fprintf(stderr, "Can't save the picture\ncannot encode PNG\n");
                status = 1;
            } else if (std::optional<ModelFileError> error = SavePicture(options.Output, png)) {
                std::fprintf(stderr, "Can't save the picture\n%s\n", error->Describe().c_str());
                status = 1;
            }
        }
        // The model gives its texture back while the context still exists.
    }
    FreeGL();
    WindowHandle = nullptr;
    return status;
}
