// ostrel simplify and optimize, and the levels of detail of convert --lods: a model's
// meshes with fewer triangles, or in the order the GPU draws fastest (ModelSimplify.h).
// Only in the helper program: meshoptimizer is a shared C++ library, which the light
// part does not load (tool_parts.h).
//
// The texture of an output the game finds by the output's name (OUT.jpg beside OUT.pmf):
// when no file of that name exists, the model's own texture is copied there as part of
// the same save; a file that exists is never replaced, and unless it holds the same bytes
// a warning says which texture the output will show.
#include "commands.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"
#include "ModelExport.h"
#include "ModelFiles.h"
#include "ModelSimplify.h"
#include "ModelTexture.h"
#include "SDK_Shared.h"
#include "TextModelWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// The name key of a written binary model: as convert chooses it without --key.
uint8_t OutputKey(const TModel& model) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    return epoch && *epoch ? ContentNameKey(model) : NewNameKey();
}

bool NameExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Adds the texture of the model at modelPath to files as out's texture, as the rule above
// says; "" for modelPath when the model's texture is not known yet (a scene's), which
// only warns.
std::optional<ModelFileError> AddTextureBeside(const std::string& modelPath, const std::string& out,
                                               TFileWriteSet& files,
                                               std::vector<std::string>& warnings) {
    if (!TakesSideFiles(out)) return std::nullopt;
    const std::string target = FolderPrefixOf(out) + ExpectedTextureName(out);
    if (modelPath.empty()) {
        warnings.push_back(FileNameOf(out) + " will look for its texture as " + target);
        return std::nullopt;
    }
    const std::string source = FindModelTexture(modelPath);
    if (source.empty()) return std::nullopt;
    if (IsSameFile(target, source)) return std::nullopt;
    const auto bytesOf = [](const std::string& path, std::string& data) {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return in.good() || in.eof();
    };
    std::string data;
    if (!bytesOf(source, data)) {
        ModelFileError error;
        error.File = source;
        error.Reason = "the texture cannot be read";
        return error;
    }
    if (NameExists(target)) {
        // One that holds the same bytes (an earlier run's copy) needs no word.
        std::string there;
        if (!bytesOf(target, there) || there != data)
            warnings.push_back(FileNameOf(out) + " will show " + target +
                               ", which exists and is left as it is");
        return std::nullopt;
    }
    if (std::optional<ModelFileError> error = files.Add(target, FileRole::Side)) return error;
    return files.Write(target,
                       {TFilePiece{reinterpret_cast<const uint8_t*>(data.data()), data.size()}});
}

// Writes model to out as its extension asks (binary, text or glTF), its texture beside it
// as the rule above says; "" or why not.
std::string WriteModelAs(const TModel& model, const std::string& in, const std::string& out,
                         std::vector<std::string>& warnings) {
    const ExportFormat format = ExportFormatOf(out);
    if (format == ExportFormat::BinaryGltf || format == ExportFormat::Gltf) {
        if (std::optional<ModelFileError> error =
                ExportModelFile(model, in, out, format, false, warnings))
            return error->Describe();
        return {};
    }
    TFileWriteSet files;
    std::optional<ModelFileError> error = files.Add(out, FileRole::Named);
    if (!error) error = AddTextureBeside(in, out, files, warnings);
    if (!error)
        error = format == ExportFormat::Text ? SaveTextModelFile(model, out, files)
                                             : SaveModelFile(model, out, OutputKey(model), files);
    if (!error) error = files.Commit();
    return error ? error->Describe() : std::string();
}

// The shared part of simplify and optimize: the operands checked, the model read.
// Returns the exit code when it cannot go on.
std::optional<int> ReadForRewrite(const char* name, const ParsedCommand& command, TModel& model) {
    const std::string& in = command.Operands[0];
    const std::string& out = command.Operands[1];
    if (in == StandardOutputName || out == StandardOutputName)
        return UsageError(std::string(name) + ": the model and the output must be files");
    if (!EndsWithIgnoringCase(out, ".pmf") && ExportFormatOf(out) == ExportFormat::Unknown)
        return UsageError(std::string(name) + ": the output must end in .pmf, .oxm, .glb or .gltf");
    TInputFiles inputs;
    inputs.Add(in, "the model");
    inputs.Add(FindModelTexture(in), "the model's texture");
    if (std::optional<ModelFileError> clash = inputs.CheckOutput(out)) {
        std::fprintf(stderr, "Can't save model\n%s\n", VisibleMessage(clash->Describe()).c_str());
        return 1;
    }
    if (std::optional<ModelFileError> error = OpenModelFile(model, in, nullptr)) {
        std::fprintf(stderr, "Can't import this model\n%s\n",
                     VisibleMessage(error->Describe()).c_str());
        return 1;
    }
    return std::nullopt;
}

int Finish(const ParsedCommand& command, const TModel& model) {
    std::vector<std::string> warnings;
    const std::string problem =
        WriteModelAs(model, command.Operands[0], command.Operands[1], warnings);
    for (const std::string& line : warnings)
        std::fprintf(stderr, "warning: %s\n", VisibleMessage(line).c_str());
    if (!problem.empty()) {
        std::fprintf(stderr, "Can't save model\n%s\n", VisibleMessage(problem).c_str());
        return 1;
    }
    return 0;
}

} // namespace

int RunSimplify(const ParsedCommand& command) {
    SimplifyOptions options;
    if (const OptionValue* ratio = command.Value("--ratio")) options.Ratio = ratio->Fractions[0];
    if (const OptionValue* error = command.Value("--target-error"))
        options.TargetError = error->Distance;
    options.LockBorder = command.Has("--lock-border");
    TModel model;
    if (std::optional<int> stop = ReadForRewrite("simplify", command, model)) return *stop;
    const std::vector<MeshSimplifyReport> reports = SimplifyModel(model, options);
    for (const MeshSimplifyReport& r : reports) {
        const std::string name = VisibleName(model.Meshes[r.MeshIndex].Name);
        if (!r.Skipped.empty()) {
            std::printf("%4d %s: left as it is: %s\n", r.MeshIndex, name.c_str(),
                        r.Skipped.c_str());
            continue;
        }
        std::printf("%4d %s: %d -> %d triangles, error %.4g%s\n", r.MeshIndex, name.c_str(),
                    r.FacesBefore, r.FacesAfter, r.Error,
                    r.ReachedRatio ? ""
                                   : (" (stopped short of " + std::to_string(r.TargetFaces) +
                                      ": the error bound, seams or borders hold it)")
                                         .c_str());
    }
    std::printf("%d triangles\n", model.PolyCount());
    return Finish(command, model);
}

int RunOptimize(const ParsedCommand& command) {
    TModel model;
    if (std::optional<int> stop = ReadForRewrite("optimize", command, model)) return *stop;
    for (const MeshSimplifyReport& r : OptimizeModel(model)) {
        const std::string name = VisibleName(model.Meshes[r.MeshIndex].Name);
        if (!r.Skipped.empty())
            std::printf("%4d %s: left as it is: %s\n", r.MeshIndex, name.c_str(),
                        r.Skipped.c_str());
        else
            std::printf("%4d %s: ACMR %.3f -> %.3f\n", r.MeshIndex, name.c_str(), r.AcmrBefore,
                        r.AcmrAfter);
    }
    return Finish(command, model);
}

std::optional<ModelFileError> WriteLevelsOfDetail(TModel& model, const std::string& texturedModel,
                                                  const std::string& out,
                                                  const std::vector<double>& ratios,
                                                  uint8_t keyByte, TFileWriteSet& files,
                                                  std::vector<std::string>& warnings) {
    for (size_t i = 0; i < ratios.size(); ++i) {
        // Each level from the model as read, so a level is the same whatever comes before.
        std::vector<std::pair<int, MeshGeometry>> levels;
        SimplifyOptions options;
        options.Ratio = ratios[i];
        for (size_t m = 0; m < model.Meshes.size(); ++m) {
            auto [g, report] = SimplifiedGeometry(model.Meshes[m], options);
            if (report.Skipped.empty()) levels.emplace_back(int(m), std::move(g));
        }
        std::vector<std::pair<int, MeshGeometry>> source =
            ReplaceMeshGeometry(model, std::move(levels));
        const std::string path = LevelOfDetailPath(out, i + 1);
        std::optional<ModelFileError> error = files.Add(path, FileRole::Side);
        if (!error) error = SaveModelFile(model, path, keyByte, files);
        ReplaceMeshGeometry(model, std::move(source));
        if (!error) error = AddTextureBeside(texturedModel, path, files, warnings);
        if (error) return error;
    }
    return std::nullopt;
}
