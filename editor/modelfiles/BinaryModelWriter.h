// BinaryModelWriter: writes a model in the game's binary format (".pmf").
//
// Layout (little-endian, no padding; docs/pmf-format.md has the full table):
// header "PMF1", key byte, MeshCount, FrameCount, AnimCount; then per mesh the
// 8 scrambled name bytes, three counts, Vertices, Faces, TexCoords, TexFaces
// and FrameCount frames; then the Anims entries. Mesh names are lower-cased
// (ASCII letters only) and each byte XOR-ed with the successive values of the
// name key (SDK_Shared's NextNameKey), which runs on across meshes.
//
// The model must be consistent (array sizes equal to their counts, FrameCount
// frames per mesh); both saves refuse one that is not. Names shorter than
// 8 characters are padded with blanks, longer ones cut.
#pragma once

#include "ModelFileError.h"
#include "l_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TFileWriteSet;

// Size in bytes of the model's binary file.
uint64_t BinaryModelSize(const TModel& model);

// The model's binary file, its name key starting at keyByte. Leaves NameKey
// at the last key used.
std::vector<uint8_t> EncodeBinaryModel(const TModel& model, uint8_t keyByte);

// Empty when the model's arrays agree with its counts, else what is wrong.
std::optional<std::string> CheckModelConsistency(const TModel& model);

// Writes the model to path with a fresh key (NewNameKey), atomically (see
// AtomicFileWrite.h): on failure an existing file is untouched and nothing is
// left behind. Works for an empty model too (a 17-byte file).
std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path);
// The same with the name key starting at keyByte, so that the file's bytes
// follow from the model and the key alone.
std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path,
                                            uint8_t keyByte);

// The same as one file of a write set (AtomicFileWrite.h): written to its
// temporary file now, renamed when the set is committed.
std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path,
                                            uint8_t keyByte, TFileWriteSet& files);

// A starting key in MinNameKey..MaxNameKey that follows from the model alone:
// a hash of every byte of its binary file but the key byte, with the names
// lower-cased and padded but not scrambled. The same model gives the same key
// on every machine and in every run. The model must be consistent
// (CheckModelConsistency); for one that is not it returns MinNameKey.
uint8_t ContentNameKey(const TModel& model);

// The same file, with the name key starting at keyByte, written to a
// descriptor the caller has open (standard output), in place (see
// WriteOpenFile); errors call it name.
std::optional<ModelFileError> SaveModelToOpenFile(const TModel& model, int fd,
                                                  const std::string& name, uint8_t keyByte);

// The editor's save of the global Model: true on success, which sets
// ModelSaved; false leaves ModelSaved as it was, with the reason in
// LastSaveError. The caller shows "Can't save model".
bool SaveModel(const std::string& path);
extern ModelFileError LastSaveError;
