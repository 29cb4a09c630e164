/*
 * Defines the tool's command line as two tables, one of options and one of commands, and the code
 * that reads them. ParseCommandLine takes a command's option rows through OptionsOf and matches
 * each argument by long or short name. It checks each value into an OptionValue with CheckValue,
 * then expands @FILE operands through ReadList and checks the operand count. ParsedCommand's Text,
 * Number and Value read the results back by option name. ToolUsage and CommandUsage build the help
 * from the same rows through OptionLabel, OptionLines and Wrapped, so a new table row shows up in
 * parsing and help alike.
 */
#include "command_line.h"

#include "SceneFormats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

// The scene-reading options reach the scene reader through SceneInputOptions
// (scene_input.h), which every scene-reading command fills from these rows.
const std::vector<OptionSpec> OptionTable = {
    // clang-format off
    // Commands, Name, Short, Kind, ValueName, Min, Max, Count, Choices, Default, Help, Suggested
    {"", "--help", 'h', ValueKind::None, "", 0, 0, 0, "", "", "print the usage text and exit"},
    {"", "--version", 0, ValueKind::None, "", 0, 0, 0, "", "", "print the program's name and version and exit"},

    {"info validate convert diff", "--json", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "print the report as one JSON object"},
    {SceneReadingCommands, "--animation", 0, ValueKind::Text, "NAME|INDEX", 0, 0, 0, "", "the first",
     "a scene's animation to sample at 20 frames per second, by name or 0-based index"},
    {SceneReadingCommands, "--timeout", 0, ValueKind::Number, "SECONDS", 1, 86400 * 365, 0, "", "no limit",
     "end the command with exit 1 when it has not finished after SECONDS"},
    {SceneReadingCommands, "--asset-root", 0, ValueKind::Folder, "DIR", 0, 0, 0, "", "the scene's folder only",
     "a folder a scene may read the files it names from too (may be repeated)", "", true},
    {ModelReadingCommands, "--memory-limit", 0, ValueKind::Number, "MIB", 0, 1 << 20, 0, "", "2048",
     "the memory a model may take, in MiB, counted before it is read (0: no limit); a scene's "
     "import runs in 4 times that address space"},
    {SceneReadingCommands, "--texture-max", 0, ValueKind::Number, "N", 64, 8192, 0, "", "8192",
     "the largest side in pixels of the texture a scene's import makes (a larger one is made smaller)"},
    // A scene's units, up axis and place (ModelPlacement.h), in the order applied.
    {SceneReadingCommands, "--up", 0, ValueKind::Choice, "AXIS", 0, 0, 0, "y|z", "y",
     "the scene's up axis: z turns it so that its Z is the model's Y"},
    {SceneReadingCommands, "--scale", 0, ValueKind::Distance, "F", 0, 0, 0, "", "1",
     "multiply a scene's positions by F (above 0), every frame's moves too"},
    {SceneReadingCommands, "--fit", 0, ValueKind::Distance, "SIZE", 0, 0, 0, "", "as it is",
     "scale a scene so that its largest extent at frame 0 is SIZE units (above 0)"},
    {SceneReadingCommands, "--center", 0, ValueKind::Choice, "RULE", 0, 0, 0, "none|origin|bottom",
     "none", "move a scene's box at frame 0 to the origin, or centred onto the ground"},

    {"convert", "--out-dir", 0, ValueKind::Folder, "DIR", 0, 0, 0, "", "beside each source",
     "write the outputs into DIR (a folder's tree keeps its layout under DIR)"},
    {"convert", "--jobs", 'j', ValueKind::Number, "N", 1, 4096, 0, "", "one per processor",
     "convert N files at a time"},
    {"convert", "--key", 0, ValueKind::Number, "N", 10, 254, 0, "", "random",
     "write the name key N instead of a random one"},
    {"convert", "--recursive", 'r', ValueKind::None, "", 0, 0, 0, "", "",
     "take the model files in the folders under each DIR too"},
    {"convert", "--newer", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "skip an output newer than its input and the input's texture (make's rule)"},
    {"convert export", "--copy-texture", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "write the model's texture beside the output as OUT.jpg, where the game looks for it"},
    {"convert export", "--overwrite", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "replace a file of other bytes at the texture's name OUT.jpg (never replaced unasked)"},

    {"render", "--size", 0, ValueKind::Size, "WxH", 1, 8192, 0, "", "632x344",
     "the picture's width and height in pixels"},
    {"render", "--rot", 0, ValueKind::Floats, "X,Y", 0, 0, 2, "", "0,0", "turn the camera by X and Y degrees"},
    {"render", "--cam", 0, ValueKind::Floats, "X,Y,Z", 0, 0, 3, "", "0,0,100", "place the camera"},
    {"render", "--frame-model", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "aim the camera so that the model, at frame 0 and of any size, fills the view"},
    {"render", "--wireframe", 0, ValueKind::None, "", 0, 0, 0, "", "", "draw the triangles' edges only"},
    {"render", "--frames", 0, ValueKind::Number, "N", 1, 100000, 0, "", "1",
     "draw N frames; print their median and shortest time and the triangles per second"},
    {"render", "--no-textures", 0, ValueKind::None, "", 0, 0, 0, "", "", "draw without the texture"},
    {"render", "--no-lighting", 0, ValueKind::None, "", 0, 0, 0, "", "", "draw without lighting"},
    {"render", "--no-cull", 0, ValueKind::None, "", 0, 0, 0, "", "", "draw the back faces too"},
    {"render", "--no-grid", 0, ValueKind::None, "", 0, 0, 0, "", "", "draw without the grid"},
    {"render", "--no-axis", 0, ValueKind::None, "", 0, 0, 0, "", "", "draw without the axes"},

    {"validate", "--fail-on", 0, ValueKind::Choice, "LEVEL", 0, 0, 0, "error|warning", "error",
     "exit 1 when a finding reaches LEVEL"},

    {"export", "--embed", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "put a .gltf's data and texture inside it"},
    {"export", "--format", 0, ValueKind::Choice, "KIND", 0, 0, 0, "glb|gltf|oxm", "by OUT's extension",
     "the kind of output, whatever its name (standard output: glb)"},

    {"diff", "--tolerance", 0, ValueKind::Distance, "T", 0, 0, 0, "", "0",
     "count a change of at most T (in model units, or texture units for coordinates) as none"},

    {"thumbnail", "--size", 's', ValueKind::Number, "SIZE", 1, 2048, 0, "", "256",
     "the picture's side in pixels", "128 256 512 1024"},
    {"thumbnail", "--cache", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "write each MODEL's thumbnail into the desktop's shared cache instead of OUT.png"},
    {"thumbnail", "--cache-size", 0, ValueKind::Choice, "SIZE", 0, 0, 0, "normal|large|x-large|xx-large",
     "normal and large", "with --cache, the one size to write (128, 256, 512 or 1024 pixels)",
     "", false, "--cache"},

    // Levels of detail and the vertex cache order (ModelSimplify.h).
    {"simplify", "--ratio", 0, ValueKind::Fractions, "R", 0, 0, 1, "", "0.5",
     "keep this share of each mesh's triangles (above 0, at most 1)", "0.5 0.25 0.125"},
    {"simplify", "--target-error", 0, ValueKind::Distance, "E", 0, 0, 0, "", "0.01",
     "the deviation allowed, as a share of each mesh's size (0.01: 1 %)"},
    {"simplify", "--lock-border", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "keep the vertices on open edges where they are"},
    {"convert", "--thumbnail-cache", 0, ValueKind::None, "", 0, 0, 0, "", "",
     "also write each output's thumbnail into the desktop's shared cache, as thumbnail --cache does"},
    {"convert", "--lods", 0, ValueKind::Fractions, "R1,R2,...", 0, 0, 0, "", "",
     "also write NAME_lod1.pmf, NAME_lod2.pmf, ... beside each output, simplified to these "
     "shares of the triangles"},
    // clang-format on
};

// What a scene is, from the one table of scene formats.
std::string SceneNote() {
    // Lists the scene extensions from SceneExtensionList and adds that there are more.
    // CommandUsage appends this note only for info, validate and convert.
    return "any other 3D file the scene library reads (" + SceneExtensionList(" ", ".") +
           " and more)";
}

// Each row gives, in order: the name, the brief shown by ToolUsage, the synopsis lines, the
// summary, the least and most operands (-1 means no most), the Expects message, whether @FILE
// lists are expanded, and the operand extensions.
const std::vector<CommandSpec> CommandTable = {
    {"info",
     "what a model or a scene holds",
     {"MODEL [--json] [--animation NAME|INDEX] [--timeout SECONDS] [--asset-root DIR] "
      "[--memory-limit MIB]"},
     "What a text (.oxm) or binary (.pmf) model or a scene holds: meshes, frames, polygon\n"
     "count, texture.",
     1,
     1,
     "expects one model file",
     false,
     "oxm pmf scenes",
     false},
    {"convert",
     "models and scenes to binary models, one file, many, or folder trees",
     {"IN.oxm [OUT.pmf] [--copy-texture] [--overwrite]",
      "IN... [--out-dir DIR] [--recursive] [--newer] [-j N] [--json]",
      "SCENE [OUT.pmf|OUT.oxm] [--animation NAME|INDEX] [--timeout SECONDS] [--asset-root DIR] "
      "[--memory-limit MIB] [--up y|z] [--scale F|--fit SIZE] [--center none|origin|bottom]"},
     "Import text models and scenes and save them as binary models. One input goes to\n"
     "OUT.pmf (default: IN with the extension .pmf; - writes it to standard output); a\n"
     "scene may also go to a text model, its texture as OUT.jpg beside it. Many inputs,\n"
     "folders (their .oxm files and scenes, with --recursive the folders under them too)\n"
     "and @FILE lists are a batch: each output beside its source or under DIR in the\n"
     "source's place in its folder's tree (DIR made as needed), one line per file and a\n"
     "summary. An output that will not find its texture (OUT.jpg) is warned about;\n"
     "--copy-texture writes it there. A file of other bytes at OUT.jpg is never replaced\n"
     "unless --overwrite. With SOURCE_DATE_EPOCH set and no --key, the key follows from\n"
     "the model's content.",
     1,
     -1,
     "expects a model file",
     true,
     "oxm pmf scenes",
     false},
    {"validate",
     "check models for faults a game would trip on",
     {"MODEL... [--json] [--fail-on error|warning] [--animation NAME|INDEX] [--timeout SECONDS] "
      "[--asset-root DIR] [--memory-limit MIB]"},
     "Check models for faults a game would trip on; exit 1 when a finding reaches the\n"
     "--fail-on level.",
     1,
     -1,
     "expects at least one model file",
     true,
     "oxm pmf scenes",
     false},
    {"render",
     "draw the editor's view of a model as a PNG",
     {"MODEL OUT.png [options]"},
     "Draw the editor's view of a model off-screen as a PNG (OUT - writes it to standard\n"
     "output).",
     2,
     2,
     "expects a model file and an output PNG file",
     false,
     "oxm pmf scenes png",
     true},
    {"export",
     "a model as glTF 2.0 or as a text model",
     {"MODEL OUT.glb|OUT.gltf|OUT.oxm [--embed] [--format glb|gltf|oxm] [--copy-texture] "
      "[--overwrite]"},
     "Write a text or binary model as glTF 2.0 (.glb in one file; .gltf with OUT.bin and\n"
     "OUT.jpg beside it, or all inside with --embed) or as a text model, its texture as\n"
     "OUT.jpg with --copy-texture; OUT - writes to standard output.",
     2,
     2,
     "expects a model file and an output file",
     false,
     "oxm pmf scenes",
     true},
    {"thumbnail",
     "a square picture of a model for file managers",
     {"[-s SIZE] MODEL OUT.png", "--cache [--cache-size normal|large|x-large|xx-large] MODEL..."},
     "A SIZE x SIZE picture of the model for file managers: a three-quarter view on a\n"
     "transparent background (white in a JPEG: OUT.jpg or OUT.jpeg); MODEL may be a\n"
     "file:// URI. With --cache, each MODEL's picture goes into the desktop's shared\n"
     "cache of thumbnails ($XDG_CACHE_HOME/thumbnails), drawn with its texture, where a\n"
     "file manager finds it before it runs a thumbnailer.",
     1,
     -1,
     "expects a model file and an output PNG file",
     false,
     "oxm pmf png",
     true},
    {"diff",
     "what changed from one model to another",
     {"A B [--tolerance T] [--json] [--memory-limit MIB]"},
     "What changed from model A to model B (text, binary or scene): meshes by game name,\n"
     "counts, vertices, texture coordinates, poses, texture; exit 0 equal within T, 1\n"
     "different, 2 when a model cannot be read.",
     2,
     2,
     "expects two model files",
     false,
     "oxm pmf scenes",
     false},
    {"simplify",
     "fewer triangles for a level of detail",
     {"MODEL OUT.pmf|OUT.oxm|OUT.glb|OUT.gltf [--ratio R] [--target-error E] [--lock-border] "
      "[--memory-limit MIB]"},
     "Simplify every mesh of a text or binary model in its own space (names, poses,\n"
     "frames and texture stay as they are; texture seams are kept) to R of its\n"
     "triangles, as far as the error bound E allows, and write it to OUT (binary, text\n"
     "or glTF by OUT's extension). Prints per mesh the triangles before and after and\n"
     "the error reached, as a share of the mesh's size; a mesh that stops short of R\n"
     "says so and keeps the fewest triangles reached.",
     2,
     2,
     "expects a model file and an output file",
     false,
     "oxm pmf glb gltf",
     true},
    {"optimize",
     "faces in the order the GPU draws fastest",
     {"MODEL OUT.pmf|OUT.oxm|OUT.glb|OUT.gltf [--memory-limit MIB]"},
     "Reorder each mesh's faces for the vertex cache and its vertices and texture\n"
     "coordinates for vertex fetch, and write the model to OUT. The faces stay the same\n"
     "set, each with its corners in its own order; nothing else changes. Prints per mesh\n"
     "the average cache miss ratio (ACMR) before and after.",
     2,
     2,
     "expects a model file and an output file",
     false,
     "oxm pmf glb gltf",
     true},
    {"help",
     "the usage text of the tool or of one command",
     {"[COMMAND]"},
     "The usage text of the tool, or of one command.",
     0,
     1,
     "takes at most one command's name",
     false,
     "",
     false},
};

// Splits list at whitespace and compares whole words. "validate" matches "info validate convert
// diff" but "valid" does not, and an empty list matches nothing.
bool Listed(const char* list, const std::string& word) {
    std::istringstream words(list);
    return std::find(std::istream_iterator<std::string>(words),
                     std::istream_iterator<std::string>(),
                     word) != std::istream_iterator<std::string>();
}

// Gives the inclusive bounds in words, e.g. "1 to 4096" for --jobs.
std::string Range(const OptionSpec& option) {
    return std::to_string(option.Min) + " to " + std::to_string(option.Max);
}

// What the option's value must be, for its usage error: "a whole number from 1 to 8".
std::string ValueRule(const OptionSpec& option) {
    switch (option.Kind) {
    case ValueKind::Number:
        return std::string(option.ValueName) + ", a whole number from " + Range(option);
    case ValueKind::Size:
        return std::string(option.ValueName) + ", each a whole number from " + Range(option);
    case ValueKind::Floats:
        return std::string(option.ValueName) + ", " + std::to_string(option.Count) +
               " numbers joined by commas";
    // A Choice quotes only the choices, without ValueName. "none|origin|bottom" becomes "'none',
    // 'origin' or 'bottom'": the first choice gets a bare quote, middle ones ", '", and the last,
    // found when no '|' follows, " or '".
    case ValueKind::Choice: {
        std::string choices = option.Choices, text;
        for (size_t start = 0;;) {
            const size_t bar = choices.find('|', start);
            text += (text.empty()               ? "'"
                     : bar == std::string::npos ? " or '"
                                                : ", '") +
                    choices.substr(start, bar - start) + "'";
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return text;
    }
    case ValueKind::Distance:
        return std::string(option.ValueName) + ", a distance of 0 or more";
    case ValueKind::Fractions:
        return std::string(option.ValueName) +
               (option.Count == 1 ? ", a number above 0 and at most 1"
                                  : ", numbers above 0 and at most 1 joined by commas");
    // Text, Folder and None fall through to the bare ValueName, e.g. "DIR".
    case ValueKind::Text:
    case ValueKind::Folder:
    case ValueKind::None:
        break;
    }
    return option.ValueName;
}

// Reads exactly count floats joined by single commas, with nothing else. With count 3, "0,0,100"
// passes, "1,2" fails on the missing comma and "1,2,3,4" on the text left over. from_chars takes
// no spaces or '+', and isfinite rejects "inf" and "nan". On failure, out may be partly written.
bool ParseFloatList(const std::string& text, float* out, int count) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') return false;
            ++p;
        }
        const auto result = std::from_chars(p, end, out[i]);
        if (result.ec != std::errc() || !std::isfinite(out[i])) return false;
        p = result.ptr;
    }
    return p == end;
}

// Numbers above 0 and at most 1 joined by commas into out, count of them (0: one or more).
bool ParseFractionList(const std::string& text, std::vector<double>& out, int count) {
    out.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        double value = 0;
        const auto result = std::from_chars(p, end, value);
        // The test is written as a negated range so that NaN, which fails every comparison, is
        // rejected too.
        if (result.ec != std::errc() || !(value > 0 && value <= 1)) return false;
        out.push_back(value);
        p = result.ptr;
        // "0.5,0.25" yields two values. A trailing comma leaves an empty rest, which from_chars
        // fails to read on the next pass.
        if (p == end) break;
        if (*p != ',') return false;
        ++p;
    }
    // With count 0 any number of values from one up is accepted; otherwise the count must match
    // exactly, and --ratio's row asks for one.
    return count == 0 || static_cast<int>(out.size()) == count;
}

// Checks text as option's value into value; "" or the usage error.
// spelled is the option as the command line named it ("-s" or "--size").
std::string CheckValue(const OptionSpec& option, const std::string& spelled,
                       const std::string& text, OptionValue& value) {
    // The text is stored even when the check fails.
    value.Text = text;
    // The usage message is built first for every kind, e.g. "--jobs takes N, a whole number from 1
    // to 4096, not 'x'".
    const std::string takes = spelled + " takes " + ValueRule(option) + ", not '" + text + "'";
    switch (option.Kind) {
    case ValueKind::None:
        return {};
    case ValueKind::Number:
        // ParseWholeNumber accepts only digits within the row's inclusive Min..Max. The value goes
        // to Numbers[0], which ParsedCommand::Number reads.
        if (const std::optional<int64_t> n = ParseWholeNumber(text, option.Min, option.Max)) {
            value.Numbers[0] = *n;
            return {};
        }
        return takes;
    case ValueKind::Size: {
        // Splits at the first 'x' or 'X' and checks both sides against the same Min..Max.
        // "632x344" stores 632 and 344, while "632x" or "x344" fails on its empty side.
        const size_t x = text.find_first_of("xX");
        if (x == std::string::npos) return takes;
        const auto w = ParseWholeNumber(text.substr(0, x), option.Min, option.Max);
        const auto h = ParseWholeNumber(text.substr(x + 1), option.Min, option.Max);
        if (!w || !h) return takes;
        value.Numbers[0] = *w;
        value.Numbers[1] = *h;
        return {};
    }
    case ValueKind::Floats:
        return ParseFloatList(text, value.Floats, option.Count) ? "" : takes;
    case ValueKind::Distance: {
        const char* end = text.data() + text.size();
        // The whole text must be one finite number of 0 or more. Trailing characters, a negative
        // value, inf or nan all fail.
        const auto result = std::from_chars(text.data(), end, value.Distance);
        return result.ec == std::errc() && result.ptr == end && std::isfinite(value.Distance) &&
                       value.Distance >= 0
                   ? ""
                   : takes;
    }
    case ValueKind::Fractions:
        return ParseFractionList(text, value.Fractions, option.Count) ? "" : takes;
    case ValueKind::Choice: {
        // Bars around both the choices and the text make the search whole-word. "y" finds "|y|" in
        // "|y|z|", "y|z" is stopped by the '|' test, and an empty text looks for "||", which is
        // not there.
        const std::string bars = std::string("|") + option.Choices + "|";
        return text.find('|') == std::string::npos &&
                       bars.find("|" + text + "|") != std::string::npos
                   ? ""
                   : takes;
    }
    case ValueKind::Text:
    case ValueKind::Folder:
        // Text and Folder accept any non-empty text. An empty one, as when the option comes last
        // with no value, gets a "needs" message instead of "takes".
        return text.empty() ? spelled + " needs " + option.ValueName : "";
    }
    return {};
}

// The longest line of a list of operands: the longest path the system opens (PATH_MAX, the
// terminating NUL included, on Linux 4096).
constexpr size_t LongestListLine = 4095;

// The lines of a list of operands, read a byte at a time through the stream's buffer so that
// no line holds more than LongestListLine bytes in memory: a list without line ends
// (/dev/zero, a binary file) fails at its first line. Empty when all is well, else the
// reason with the 1-based line: "line 3: holds a NUL byte". A stream that cannot be read
// gives "cannot be read".
std::string ReadList(std::istream& in, std::vector<std::string>& lines, std::string* copy) {
    std::streambuf* buffer = in.rdbuf();
    // A stream with no buffer is the one case reported here as "cannot be read".
    if (buffer == nullptr) return "cannot be read";
    std::string line;
    int64_t number = 1;
    // number is the 1-based line being read and is advanced by finish, so both error texts name
    // the line at fault.
    const auto tooLong = [&] {
        return "line " + std::to_string(number) + ": is longer than " +
               std::to_string(LongestListLine) + " bytes, the longest path";
    };
    // Takes the line, with its '\r' before the end taken off.
    const auto finish = [&]() -> bool {
        // copy receives each line as read, blank lines and '\r' included, each followed by "\n",
        // even a last line that had none.
        if (copy) *copy += line + "\n";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > LongestListLine) return false;
        // Blank lines are left out of lines but still counted in number.
        if (!line.empty()) lines.push_back(line);
        line.clear();
        ++number;
        return true;
    };
    for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
        if (c == '\n') {
            if (!finish()) return tooLong();
        } else if (c == '\0') {
            return "line " + std::to_string(number) + ": holds a NUL byte, which no path holds";
        } else if (line.size() > LongestListLine) { // one byte more for a '\r'
            return tooLong();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line with no '\n' is finished here, so it is neither lost nor spared the length
    // check.
    if (!line.empty() && !finish()) return tooLong();
    return {};
}

} // namespace

// The table is a namespace-scope vector that lives as long as the program, so pointers into it
// stay valid.
const std::vector<CommandSpec>& Commands() {
    return CommandTable;
}

const std::vector<OptionSpec>& Options() {
    return OptionTable;
}

// Matches the name exactly and case-sensitively, and returns nullptr for an unknown command.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& command : CommandTable)
        if (name == command.Name) return &command;
    return nullptr;
}

// Rebuilds the row's extension words with single spaces and replaces the word "scenes" with
// SceneExtensionList's list. "oxm pmf scenes" becomes "oxm pmf " followed by the scene extensions.
std::string OperandExtensionsOf(const CommandSpec& command) {
    std::istringstream words(command.OperandExtensions);
    std::string text;
    for (std::string word; words >> word;)
        text += (text.empty() ? "" : " ") + (word == "scenes" ? SceneExtensionList(" ", "") : word);
    return text;
}

// An empty command picks the rows whose Commands is empty, which are --help and --version; any
// other name picks the rows that list it. --size has rows for both render and thumbnail, with
// different kinds and ranges, and filtering by command keeps them apart. The result keeps table
// order, which the help text follows.
std::vector<const OptionSpec*> OptionsOf(const std::string& command) {
    std::vector<const OptionSpec*> options;
    for (const OptionSpec& option : OptionTable)
        if (command.empty() ? *option.Commands == '\0' : Listed(option.Commands, command))
            options.push_back(&option);
    return options;
}

std::optional<int64_t> ParseWholeNumber(const std::string& text, int64_t min, int64_t max) {
    // The leading-digit test rejects a sign or a leading space, notably "-1", which from_chars
    // would otherwise read.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, and min and max are inclusive. A value too large for
    // int64_t makes from_chars report an error.
    if (error != std::errc() || stop != end || value < min || value > max) return std::nullopt;
    return value;
}

std::string ParsedCommand::Text(const std::string& name, const std::string& fallback) const {
    const auto at = Given.find(name);
    // Gives the text as given, whether after '=', attached or as the next argument, or fallback
    // when the option is absent.
    return at == Given.end() ? fallback : at->second.Text;
}

int64_t ParsedCommand::Number(const std::string& name, int64_t fallback) const {
    const auto at = Given.find(name);
    // Numbers[0] holds a parsed value only for Number and Size options, where CheckValue sets it.
    return at == Given.end() ? fallback : at->second.Numbers[0];
}

const OptionValue* ParsedCommand::Value(const std::string& name) const {
    const auto at = Given.find(name);
    // The pointer is into Given and stays valid only while this ParsedCommand is unchanged.
    return at == Given.end() ? nullptr : &at->second;
}

std::string ParseCommandLine(const CommandSpec& command, const std::vector<std::string>& args,
                             ParsedCommand& parsed, std::string* standardInputList) {
    // parsed is reset, so nothing from an earlier parse remains.
    parsed = ParsedCommand();
    parsed.Command = &command;
    const std::vector<const OptionSpec*> options = OptionsOf(command.Name);
    const std::string prefix = std::string(command.Name) + ": ";
    std::vector<std::pair<size_t, std::string>> operands; // with their index in args
    bool optionsEnded = false;
    // Only the first error is kept, but the loop keeps going, so a later --help is still seen.
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and everything after "--" are operands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.emplace_back(i, arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --help and -h work for every command, even though their row lists none.
        if (arg == "--help" || arg == "-h") {
            parsed.HelpAsked = true;
            continue;
        }
        // The option and the value given with it, if any.
        const OptionSpec* option = nullptr;
        std::optional<std::string> attached;
        // A long option splits at the first '=', so "--size=64x64" gives "--size" and "64x64". A
        // short option takes the rest of the argument as its value, so "-j4" gives "4". If two
        // rows shared a name or letter, the later one would win.
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            for (const OptionSpec* candidate : options)
                if (name == candidate->Name) option = candidate;
            if (equals != std::string::npos) attached = arg.substr(equals + 1);
        } else {
            for (const OptionSpec* candidate : options)
                if (candidate->Short == arg[1]) option = candidate;
            if (arg.size() > 2) attached = arg.substr(2);
        }
        if (!option) {
            if (error.empty()) error = prefix + "unknown option '" + arg + "'";
            continue;
        }
        // Short switches cannot be bundled: "-rh" reads as "-r" with the value "h" and is rejected
        // as an unknown option.
        if (option->Kind == ValueKind::None && attached) {
            // "-xN" of a switch is no switch of this command.
            if (error.empty())
                error = prefix + (arg[1] == '-' ? std::string(option->Name) + " takes no value"
                                                : "unknown option '" + arg + "'");
            continue;
        }
        OptionValue value;
        std::string text;
        // Without an attached value, the next argument is taken whatever it looks like, so
        // "--scale -1" passes "-1" to CheckValue. With no argument left, text stays empty and
        // CheckValue reports it.
        if (option->Kind != ValueKind::None) {
            if (attached)
                text = *attached;
            else if (i + 1 < args.size())
                text = args[++i];
        }
        // spelled is the form the user typed, "-s" or "--size", so messages echo it.
        const std::string spelled = arg[1] == '-' ? std::string(option->Name) : arg.substr(0, 2);
        if (const std::string problem = CheckValue(*option, spelled, text, value);
            !problem.empty() && error.empty())
            error = prefix + problem;
        // A repeating option keeps every value in All, moved over from the earlier entry. Any
        // other option given twice keeps only its last value.
        if (option->Repeats) {
            const auto earlier = parsed.Given.find(option->Name);
            if (earlier != parsed.Given.end()) value.All = std::move(earlier->second.All);
            value.All.push_back(value.Text);
        }
        parsed.Given[option->Name] = value;
    }
    // --help wins over every error.
    if (parsed.HelpAsked) return {};
    if (!error.empty()) return error;
    // Needs is checked after all options are read, so their order on the line does not matter. An
    // option whose Needs names another fails with "NAME is for OTHER" unless that option is also
    // given.
    for (const OptionSpec* option : options)
        if (*option->Needs && parsed.Has(option->Name) && !parsed.Has(option->Needs))
            return prefix + option->Name + " is for " + option->Needs;

    for (const auto& [at, operand] : operands) {
        // @FILE is expanded only for commands that accept lists. A lone "@", and every operand of
        // other commands, stays as written.
        if (!command.OperandLists || operand.size() < 2 || operand[0] != '@') {
            parsed.Operands.push_back(operand);
            continue;
        }
        const std::string file = operand.substr(1);
        parsed.OperandsListed = true;
        std::string problem;
        if (file == "-") {
            // The raw text of standard input goes to standardInputList, and the operand's index in
            // args is kept in StandardInputListAt.
            problem = ReadList(std::cin, parsed.Operands, standardInputList);
            parsed.StandardInputListAt = static_cast<int>(at);
        } else {
            std::ifstream in(file, std::ios::binary);
            // Listed paths are appended where the @FILE stood, so operands keep their order.
            problem = in ? ReadList(in, parsed.Operands, nullptr) : "cannot be read";
        }
        if (problem == "cannot be read") return prefix + "cannot read the list of files " + file;
        if (!problem.empty())
            return prefix + "the list of files " + (file == "-" ? "on standard input" : file) +
                   ", " + problem;
    }
    // The count is taken after expansion. "validate @list" with a three-line list counts 3, and an
    // empty list counts 0, which fails validate's least of one.
    const int count = static_cast<int>(parsed.Operands.size());
    if (count < command.MinOperands || (command.MaxOperands >= 0 && count > command.MaxOperands))
        return prefix + command.Expects;
    return {};
}

std::string OptionLabel(const OptionSpec& option) {
    std::string label;
    // Gives e.g. "-j, --jobs N". A Choice shows its choices, as in "--up y|z", and a switch shows
    // its name alone.
    if (option.Short) label = std::string("-") + option.Short + ", ";
    label += option.Name;
    if (option.Kind == ValueKind::Choice)
        label += std::string(" ") + option.Choices;
    else if (option.Kind != ValueKind::None)
        label += std::string(" ") + option.ValueName;
    return label;
}

namespace {

// start, then text's words in lines of at most 80 columns, each after the first indented by
// indent.
std::string Wrapped(std::string line, const std::string& text, size_t indent) {
    std::string out;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A word goes on the current line unless it would pass column 80 and the line already
        // holds more than the indent. So the first word after a label padded exactly to indent
        // never moves down, and an overlong word sits alone on a fresh line. line must not be
        // empty, since its last character is read.
        if (line.size() > indent && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line = std::string(indent, ' ');
        } else if (line.back() != ' ') {
            line += ' ';
        }
        line += word;
    }
    return out + line + "\n";
}

std::string OptionLines(const std::vector<const OptionSpec*>& options) {
    // Help text starts at column 28, and a longer label gets two spaces of padding instead. "  -j,
    // --jobs N" is 14 characters and is padded to 28.
    constexpr size_t HelpColumn = 28;
    std::string text;
    for (const OptionSpec* option : options) {
        std::string line = "  " + OptionLabel(*option);
        line.resize(std::max(line.size() + 2, HelpColumn), ' ');
        std::string help = option->Help;
        // Number and Size rows get their range appended, e.g. "(1 to 4096)", and a default follows
        // after "; default: " when the row has one.
        if (option->Kind == ValueKind::Number || option->Kind == ValueKind::Size)
            help += " (" + Range(*option) + ")";
        if (*option->Default) help += std::string("; default: ") + option->Default;
        text += Wrapped(line, help, HelpColumn);
    }
    return text;
}

} // namespace

std::string ToolUsage() {
    std::string text = "usage: ostrel COMMAND [ARGS]\n"
                       "       ostrel help COMMAND | COMMAND --help\n"
                       "       ostrel --help | --version\n\ncommands:\n";
    for (const CommandSpec& command : CommandTable) {
        std::string line = std::string("  ") + command.Name;
        // Names are padded to column 14 so the briefs line up, so "  thumbnail" (11 characters)
        // gets three spaces.
        line.resize(14, ' ');
        text += line + command.Brief + "\n";
    }
    text += "\n";
    // Only the tool-wide options are listed here; each command's own options appear in
    // CommandUsage.
    text += OptionLines(OptionsOf(""));
    text += "\nAn output may also be an existing pipe or device, written in place, without the\n"
            "files beside it (a .gltf holds its data inside). No command writes over its own\n"
            "input: an output that is the model (or, for render, its texture) under any name\n"
            "fails, and so does a read-only output.\n"
            "\nexit codes: 0 success, 1 the work failed (also when standard output cannot be\n"
            "written), 2 usage error\n";
    return text;
}

std::string CommandUsage(const CommandSpec& command) {
    std::string text;
    // The first synopsis line begins with "usage: " and the others with seven spaces, its width,
    // so "ostrel" lines up.
    for (size_t i = 0; i < command.Synopsis.size(); ++i)
        text += std::string(i == 0 ? "usage: " : "       ") + "ostrel " + command.Name + " " +
                command.Synopsis[i] + "\n";
    text += std::string("\n") + command.Summary + "\n";
    if (std::string(command.Name) == "info" || std::string(command.Name) == "validate" ||
        std::string(command.Name) == "convert")
        text += "A scene is " + SceneNote() + ".\n";
    const std::vector<const OptionSpec*> options = OptionsOf(command.Name);
    if (!options.empty()) text += "\noptions:\n" + OptionLines(options);
    // The @FILE note appears only for commands that expand lists, matching ParseCommandLine's
    // OperandLists test.
    if (command.OperandLists)
        text += "\n@FILE (or @- for standard input) stands for the files FILE lists, one a line.\n";
    return text;
}
