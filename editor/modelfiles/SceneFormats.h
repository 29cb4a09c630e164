// SceneFormats: the one list of the foreign 3D formats the editor and the
// tool take as scenes (SceneImport.h reads them), each with its extension,
// its name for a person and its MIME type.
//
// Everything that names the scene formats reads this table: the scene
// reader's list of extensions, the editor's Import filter and the files it
// takes when dropped, the command line's completion and help, the manual
// page's check and the desktop entry's check (tests/packaging). The scene
// reader takes more extensions than these (any the scene library reads, when
// the file is not one of the game's models); this is the list offered to a
// person. A MIME type that the freedesktop database does not define is
// defined by packaging/ostrel.xml.
//
// Standard library only (the completion maker links it alone); constant data.
#pragma once

#include <string>

struct SceneFormat {
    const char* Extension; // lower case, without the dot: "glb"
    const char* Name;      // "glTF 2.0 binary"
    const char* MimeType;  // "model/gltf-binary"
};

// clang-format off
inline constexpr SceneFormat SceneFormats[] = {
    {"gltf", "glTF 2.0",                 "model/gltf+json"},
    {"glb",  "glTF 2.0 binary",          "model/gltf-binary"},
    {"obj",  "Wavefront OBJ",            "model/obj"},
    {"fbx",  "FBX",                      "model/x-fbx"},
    {"dae",  "Collada",                  "model/vnd.collada+xml"},
    {"3ds",  "3D Studio",                "image/x-3ds"},
    {"ply",  "Stanford PLY",             "model/x-ply"},
    {"stl",  "STL",                      "model/stl"},
    {"off",  "Object File Format",       "model/x-off"},
};
// clang-format on

// The table's extensions joined by sep, each after prefix: (" ", "") gives
// "gltf glb obj ...", (" ", ".") gives ".gltf .glb .obj ...".
inline std::string SceneExtensionList(const char* sep, const char* prefix) {
    std::string text;
    for (const SceneFormat& format : SceneFormats)
        text += (text.empty() ? std::string() : std::string(sep)) + prefix + format.Extension;
    return text;
}
