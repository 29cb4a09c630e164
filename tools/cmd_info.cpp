// ostrel info: what a model file holds, for a person.
#include "commands.h"

#include "TextModelImport.h"
#include "jpeg_decoder.h"
#include "l_model.h"

#include <cstdio>

std::string VisibleName(const std::string& name) {
    std::string out = "'";
    for (const unsigned char c : name) {
        if (c == ' ') {
            out += "\xC2\xB7"; // middle dot
        } else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

static void PrintTexture(const std::string& modelPath) {
    const std::string texture = FindModelTexture(modelPath);
    if (texture.empty()) {
        std::printf("Texture:   none found\n");
        return;
    }
    TDecodedImage image;
    std::string reason;
    if (DecodeJpegFile(texture, image, &reason))
        std::printf("Texture:   %s, %d x %d\n", texture.c_str(), image.Width, image.Height);
    else
        std::printf("Texture:   %s cannot be decoded: %s\n", texture.c_str(), reason.c_str());
}

int RunInfo(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fputs("ostrel info: expects one model file\n", stderr);
        PrintUsage(false);
        return 2;
    }
    const std::string& path = args[0];
    TModel model;
    if (const std::optional<ImportError> error = ImportModelFile(model, path, nullptr)) {
        std::fprintf(stderr, "Can't import this model\n%s\n", error->Describe().c_str());
        return 1;
    }

    std::printf("Model:     %s (text model)\n", path.c_str());
    std::printf("Meshes:    %d\n", model.MeshCount);
    std::printf("  %4s  %-12s %10s %10s %10s\n", "#", "Name", "Vertices", "Faces", "TexCoords");
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        // The name column is padded by hand: a middle dot takes two bytes.
        std::string name = VisibleName(mesh.Name);
        const size_t shown = mesh.Name.size() + 2;
        if (shown < 12) name.append(12 - shown, ' ');
        std::printf("  %4d  %s %10d %10d %10d\n", i, name.c_str(), mesh.VertexCount, mesh.FaceCount,
                    mesh.TexCoordCount);
    }
    std::printf("Frames:    %d\n", model.FrameCount);
    std::printf("PolyCount: %d\n", model.PolyCount());
    PrintTexture(path);
    return 0;
}
