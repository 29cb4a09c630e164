// scene_roads: a scene read by the project's own readers against the scene library alone.
// Header only: the tests that include it link the scene reader; the other tests do not.
#pragma once

#include "model_compare.h"

#include "SceneImport.h"
#include "l_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Imports the scene at path as the import does by default and with the scene library alone
// (SceneReader::Library); both must import, and give the same model bit for bit, the same
// warnings, the same texture and the same files read.
inline void ExpectBothRoadsAlike(const std::string& path) {
    SCOPED_TRACE(path);
    TModel ours, library;
    SceneImportResult ourResult, libraryResult;
    SceneImportOptions viaLibrary;
    viaLibrary.Reader = SceneReader::Library;
    const std::optional<ModelFileError> ourError = ImportSceneFile(ours, path, {}, ourResult);
    const std::optional<ModelFileError> libraryError =
        ImportSceneFile(library, path, viaLibrary, libraryResult);
    ASSERT_FALSE(libraryError) << libraryError->Describe();
    ASSERT_FALSE(ourError) << ourError->Describe();
    ExpectSameModelBits(ours, library);
    EXPECT_EQ(ourResult.Warnings, libraryResult.Warnings);
    EXPECT_EQ(ourResult.TextureJpeg, libraryResult.TextureJpeg);
    EXPECT_EQ(ourResult.TextureSource, libraryResult.TextureSource);
    EXPECT_EQ(ourResult.FilesRead, libraryResult.FilesRead);
}
