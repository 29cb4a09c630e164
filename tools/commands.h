// The ostrel command-line tool's commands. Each takes its command line as
// the one parser read it against the declaration (command_line.h: options
// checked, operands counted), writes its results to standard output and its
// errors to standard error, and returns the process exit code:
//   0 success, 1 the work failed (a file could not be imported or saved),
//   2 usage error (one line, and where the usage text is).
#pragma once

#include "command_line.h"

#include "ModelFileError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class JsonWriter;
class TFileWriteSet;
class TModel;
struct TextureFacts;
struct ModelFileError;

int RunInfo(const ParsedCommand& command);
int RunConvert(const ParsedCommand& command);
int RunValidate(const ParsedCommand& command);
// Only in the helper program (tool_parts.h).
int RunRender(const ParsedCommand& command);
int RunExport(const ParsedCommand& command);
int RunThumbnail(const ParsedCommand& command);
int RunSimplify(const ParsedCommand& command);
int RunOptimize(const ParsedCommand& command);
// Exit 0 when the two models are equal, 1 when they differ, 2 on a usage
// error or a model that cannot be read.
int RunDiff(const ParsedCommand& command);

// Prints "ostrel MESSAGE" and "see 'ostrel help COMMAND'" on standard error, COMMAND being
// the message's first word when that names a command ("convert: ..."); returns 2.
int UsageError(const std::string& message);

// The name that stands for standard output where a command takes an output file.
inline const std::string StandardOutputName = "-";

// Whether path may take an output of the kind whose files end in extension
// (".png", ".pmf", ASCII case ignored): standard output ("-"), a name with
// that ending, a descriptor of the process (/dev/stdout, /dev/fd/N), or an
// existing pipe or device (written in place), whatever their names.
bool AcceptsOutput(const std::string& path, const std::string& extension);

// The path of an output to compare with a command's inputs: /dev/stdout for
// standard output, else path itself.
std::string OutputFileToCheck(const std::string& path);

// The model's texture beside an output of convert or export (OUT.jpg, the
// name the game looks up beside OUT), for one save: inTexture is the texture
// found for the input (empty: none), bytes its contents when the caller
// has them already (a scene's texture; else read from inTexture). With copy
// (or for a scene, whose texture exists nowhere else) it is added to files
// when nothing stands at OUT.jpg, left when that holds the same bytes, and
// a file of other bytes there fails the save unless overwrite. Without
// copy, warnings receives a line when the output will not find its texture
// ("out/crate.pmf will look for out/crate.jpg, which is not there").
// Nothing for an output without side files (standard output, a pipe).
std::optional<ModelFileError> TextureBesideOutput(const std::string& inTexture,
                                                  const std::string* bytes, const std::string& out,
                                                  bool copy, bool overwrite, TFileWriteSet& files,
                                                  std::vector<std::string>& warnings);

// The texture for a person: "none found", "FILE, W x H" or "FILE cannot be
// decoded" (with ": REASON" when withReason).
std::string TextureSummary(const TextureFacts& texture, bool withReason);

// The "texture" value of the JSON reports: null when no file was found, else
// its file, whether it decoded (with "headerOnly": true when only its header
// was read), and its size or why not.
void WriteTextureJson(JsonWriter& json, const TextureFacts& texture);

// The file of level `level` (from 1) of the levels of detail of out: OUT_lodN.pmf beside it,
// OUT being out's name without its extension.
std::string LevelOfDetailPath(const std::string& out, size_t level);

// convert --lods (the helper program only; tool_parts.h hands the command over): adds to
// files OUT_lod1.pmf, OUT_lod2.pmf, ... (OUT being out without its extension), model's
// meshes simplified to each ratio in turn from the model as it is (left as it was after),
// saved with keyByte. Each level's texture is the texture of the model at texturedModel,
// copied beside it as OUT_lodN.jpg when no file of that name exists (one that exists is
// left as it is, with a warning); texturedModel "" warns where the level will look for it.
std::optional<ModelFileError> WriteLevelsOfDetail(TModel& model, const std::string& texturedModel,
                                                  const std::string& out,
                                                  const std::vector<double>& ratios,
                                                  uint8_t keyByte, TFileWriteSet& files,
                                                  std::vector<std::string>& warnings);
