// ostrel convert: text models to binary models, one file or a batch.
#include "commands.h"

#include "BinaryModelWriter.h"
#include "ModelFiles.h"

#include <cstdio>
#include <optional>

namespace {

bool EndsWithIgnoringCase(const std::string& text, const std::string& ending) {
    if (text.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        char c = text[text.size() - ending.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != ending[i]) return false;
    }
    return true;
}

// IN with its extension (if any) replaced by ".pmf", in outDir when given.
std::string OutputPath(const std::string& in, const std::string& outDir) {
    const size_t slash = in.find_last_of('/');
    std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    name += ".pmf";
    if (!outDir.empty()) return (outDir.back() == '/' ? outDir : outDir + "/") + name;
    return slash == std::string::npos ? name : in.substr(0, slash + 1) + name;
}

struct Outcome {
    bool Ok = false;
    std::string Message; // "Can't import this model" or "Can't save model"
    std::string Reason;
    int32_t Meshes = 0, Polygons = 0;
};

Outcome ConvertOne(const std::string& in, const std::string& out) {
    Outcome outcome;
    TModel model;
    if (std::optional<ModelFileError> error = OpenModelFile(model, in, nullptr)) {
        outcome.Message = "Can't import this model";
        outcome.Reason = error->Describe();
        return outcome;
    }
    if (std::optional<ModelFileError> error = SaveModelFile(model, out)) {
        outcome.Message = "Can't save model";
        outcome.Reason = error->Describe();
        return outcome;
    }
    outcome.Ok = true;
    outcome.Meshes = model.MeshCount;
    outcome.Polygons = model.PolyCount();
    return outcome;
}

} // namespace

int RunConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string outDir;
    bool outDirGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--out-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return UsageError("convert: --out-dir needs a folder");
            outDir = args[++i];
            outDirGiven = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("convert: unknown option '" + arg + "'");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return UsageError("convert: expects a model file");

    // One input and an explicit output.
    if (!outDirGiven && files.size() == 2 && EndsWithIgnoringCase(files[1], ".pmf") &&
        !EndsWithIgnoringCase(files[0], ".pmf")) {
        const Outcome outcome = ConvertOne(files[0], files[1]);
        if (!outcome.Ok) {
            std::fprintf(stderr, "%s\n%s\n", outcome.Message.c_str(), outcome.Reason.c_str());
            return 1;
        }
        std::printf("%s -> %s\n", files[0].c_str(), files[1].c_str());
        return 0;
    }

    if (files.size() == 1) {
        const std::string out = OutputPath(files[0], outDir);
        const Outcome outcome = ConvertOne(files[0], out);
        if (!outcome.Ok) {
            std::fprintf(stderr, "%s\n%s\n", outcome.Message.c_str(), outcome.Reason.c_str());
            return 1;
        }
        std::printf("%s -> %s\n", files[0].c_str(), out.c_str());
        return 0;
    }

    // A batch: a failing file does not stop the others.
    int failed = 0;
    for (const std::string& in : files) {
        const std::string out = OutputPath(in, outDir);
        const Outcome outcome = ConvertOne(in, out);
        if (outcome.Ok) {
            std::printf("ok      %s -> %s (%d meshes, %d triangles)\n", in.c_str(), out.c_str(),
                        outcome.Meshes, outcome.Polygons);
        } else {
            ++failed;
            std::printf("FAILED  %s: %s: %s\n", in.c_str(), outcome.Message.c_str(),
                        outcome.Reason.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("%zu converted, %d failed\n", files.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}
