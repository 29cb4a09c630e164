// ModelTexture: finding and loading the JPEG texture that belongs to a model
// file. Model files name no texture: it is the file with the model's base
// name and the extension "jpg", in the model's folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Turns the resolved path of a model's JPEG texture into a texture name
// (0: none). The editor passes the texture cache's LoadTexture; a caller
// without a GL context passes a loader that never touches GL, or none.
using TextureLoader = std::function<uint32_t(const std::string& path)>;

// The texture file of a model file: the model's file name with its last three
// characters replaced by "jpg", in the model's folder; when no file has
// exactly that name, the first (in byte order) file of that folder whose name
// matches it ignoring ASCII letter case. Empty when none exists.
std::string FindModelTexture(const std::string& modelPath);

// The name FindModelTexture looks for first: the model's file name with its
// last three characters replaced by "jpg" (no folder).
std::string ExpectedTextureName(const std::string& modelPath);

// FindModelTexture, then loadTexture on the result. 0 when there is no loader,
// no texture file, or the loader fails (a missing texture is not an error).
uint32_t LoadModelTexture(const std::string& modelPath, const TextureLoader& loadTexture);
