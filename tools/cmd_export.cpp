// ostrel export: a text or binary model as glTF (.glb, .gltf) or as a text
// model (.oxm).
#include "commands.h"

#include "ModelExport.h"
#include "ModelFiles.h"
#include "ModelTexture.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// Whether a and b name one existing file (compared by device and inode, not
// by spelling).
bool SameExistingFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

int RunExport(const std::vector<std::string>& args) {
    bool embed = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--embed")
            embed = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return UsageError("export: unknown option '" + arg + "'");
        else
            files.push_back(arg);
    }
    if (files.size() != 2) return UsageError("export: expects a model file and an output file");
    const std::string& in = files[0];
    const std::string& out = files[1];
    const ExportFormat format = ExportFormatOf(out);
    if (format == ExportFormat::Unknown)
        return UsageError("export: the output must end in .glb, .gltf or .oxm");
    if (embed && format != ExportFormat::Gltf)
        return UsageError("export: --embed is for .gltf output");
    if (SameExistingFile(in, out)) return UsageError("export: the output is the model file itself");
    const std::string texture = FindModelTexture(in);
    if (!texture.empty() && SameExistingFile(texture, out))
        return UsageError("export: the output is the model's texture");

    TModel model;
    if (std::optional<ModelFileError> error = OpenModelFile(model, in, nullptr)) {
        std::fprintf(stderr, "Can't import this model\n%s\n", error->Describe().c_str());
        return 1;
    }
    std::vector<std::string> notes;
    if (std::optional<ModelFileError> error = ExportModelFile(model, in, out, embed, notes)) {
        std::fprintf(stderr, "Can't export model\n%s\n", error->Describe().c_str());
        return 1;
    }
    for (const std::string& note : notes)
        std::fprintf(stderr, "warning: %s\n", note.c_str());
    return 0;
}
