// The ostrel command-line tool's commands. Each takes the arguments after its
// own name, writes its results to standard output and its errors to standard
// error, and returns the process exit code:
//   0 success, 1 the work failed (a file could not be imported or saved),
//   2 usage error (the usage text is printed).
#pragma once

#include <string>
#include <vector>

class JsonWriter;
struct TextureFacts;

int RunInfo(const std::vector<std::string>& args);
int RunConvert(const std::vector<std::string>& args);
int RunRender(const std::vector<std::string>& args);
int RunValidate(const std::vector<std::string>& args);

// Prints the usage text of the whole tool to standard error (or standard
// output when asked for with --help).
void PrintUsage(bool toStandardOutput);

// Prints "ostrel MESSAGE" and the usage text to standard error; returns 2.
int UsageError(const std::string& message);

// The texture for a person: "none found", "FILE, W x H" or "FILE cannot be
// decoded" (with ": REASON" when withReason).
std::string TextureSummary(const TextureFacts& texture, bool withReason);

// The "texture" value of the JSON reports: null when no file was found, else
// its file, whether it decoded (with "headerOnly": true when only its header
// was read), and its size or why not.
void WriteTextureJson(JsonWriter& json, const TextureFacts& texture);
