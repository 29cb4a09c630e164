// ModelTexture: finding and loading the JPEG texture that belongs to a model
// file. Model files name no texture: it is the file with the model's base
// name and the extension "jpg", in the model's folder.
#pragma once

#include "ModelFileError.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class MappedFile;

class TModel;

// How a reader gets a model's texture and gives it back. Load turns the
// resolved path of a model's JPEG texture into a texture name (0: none);
// Free gives back a name Load returned, when the read fails after loading.
// The editor passes the texture cache (TextureCacheLoader); a caller without
// a GL context passes a loader that never touches GL, or none at all. A
// loader made from Load alone keeps nothing to give back.
struct TextureLoader {
    std::function<uint32_t(const std::string& path)> Load;
    std::function<void(uint32_t texture)> Free;

    TextureLoader() = default;
    TextureLoader(std::nullptr_t) {}
    // Any callable that loads (not a TextureLoader itself: that is not callable).
    template <std::invocable<const std::string&> F> TextureLoader(F load) : Load(std::move(load)) {}
    TextureLoader(std::function<uint32_t(const std::string&)> load,
                  std::function<void(uint32_t)> free)
        : Load(std::move(load)), Free(std::move(free)) {}

    explicit operator bool() const { return static_cast<bool>(Load); }
};

// The texture cache's LoadTexture and FreeTexture: the editor's loader (needs
// a current GL context).
TextureLoader TextureCacheLoader();

// The texture file of a model file: the model's file name with its last three
// characters replaced by "jpg", in the model's folder; when no file has
// exactly that name, the first (in byte order) file of that folder whose name
// matches it ignoring ASCII letter case (FindIgnoringCase, the rule a scene's
// textures are found by too). Empty when none exists.
std::string FindModelTexture(const std::string& modelPath);

// The name FindModelTexture looks for first: the model's file name with its
// last three characters replaced by "jpg" (no folder).
std::string ExpectedTextureName(const std::string& modelPath);

// FindModelTexture, then loadTexture on the result. 0 when there is no loader,
// no texture file, or the loader fails (a missing texture is not an error).
uint32_t LoadModelTexture(const std::string& modelPath, const TextureLoader& loadTexture);

// The steps every reader of a model file takes: clears model, opens the file
// at path (MappedFile), loads its texture through loadTexture, then parses
// the bytes with parse (which must leave model empty when it fails). A file
// that changed while it was parsed fails with FileChangedReason, whatever
// the parse made of it. On failure the model is empty, the texture goes back
// through loadTexture.Free and the error is returned; on success the model
// holds the texture.
std::optional<ModelFileError> ReadModelFileWithTexture(
    TModel& model, const std::string& path, const TextureLoader& loadTexture,
    const std::function<std::optional<ModelFileError>(std::string_view bytes)>& parse);
// The same for a parse that also gives back the part of the file it has read
// (MappedFile::GiveBack) as it goes.
std::optional<ModelFileError> ReadModelFileWithTexture(
    TModel& model, const std::string& path, const TextureLoader& loadTexture,
    const std::function<std::optional<ModelFileError>(const MappedFile& file)>& parse);
