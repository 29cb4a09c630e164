// command_line: the ostrel command line, declared once as data, and the one
// parser every command's arguments go through.
//
// The tables in command_line.cpp hold every command (its synopsis, its
// operands, what it does in a line or two) and every option (its long and
// short name, the kind and range of its value, its default, one line of help,
// the commands that take it). The parser, the usage text (`ostrel help CMD`,
// `ostrel CMD --help`), the bash completion (made at build time by
// make_completion) and the test of the manual page all read these tables;
// adding an option is adding one row.
//
// The grammar, the same for every command:
//   --name VALUE, --name=VALUE     a long option with its value
//   -x VALUE, -xVALUE              a short option with its value
//   --name, -x                     an option that takes no value
//   --                             everything after it is an operand
//   -                              an operand (standard input or output)
//   @FILE, @-                      (commands whose operands repeat) the
//                                  operands listed in FILE, or on standard
//                                  input, one a line; empty lines are skipped,
//                                  a line of more than 4095 bytes (the
//                                  longest path) or holding a NUL byte is a
//                                  usage error that names its line
// Options and operands may come in any order; an option given twice keeps
// its last value, but for one that repeats (--asset-root), which keeps them all. Numbers are
// decimal digits only (no sign, no blanks), range-checked by ParseWholeNumber.
//
// The module uses the standard library only, so that the completion maker
// and the tests link it alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class ValueKind {
    None,     // a switch: --json
    Number,   // a whole number from Min to Max: --key 12
    Size,     // WIDTHxHEIGHT, each from Min to Max: --size 64x48
    Floats,   // Count finite numbers joined by commas: --rot 20,30
    Choice,   // one of Choices: --fail-on warning
    Text,     // any text but the empty one: --animation walk
    Folder,   // a folder's path (not empty): --out-dir build
    Distance, // a finite real number of 0 or more: --tolerance 0.001
    // Shares: numbers above 0 and at most 1 joined by commas, Count of them (0: one or more):
    // --ratio 0.25, --lods 0.5,0.25
    Fractions,
};

struct OptionSpec {
    const char* Commands; // the commands that take it, blank-separated
    const char* Name;     // "--out-dir"
    char Short;           // 'j' for -j, 0 for none
    ValueKind Kind;
    const char* ValueName;      // "DIR", "N", "WxH"; "" for a switch
    int64_t Min = 0, Max = 0;   // Number and Size
    int Count = 0;              // Floats; Fractions (0: any number, at least one)
    const char* Choices = "";   // Choice: "error|warning"
    const char* Default = "";   // for the help text; "" when none is shown
    const char* Help = "";      // one line
    const char* Suggested = ""; // completion's values for a Number ("128 256")
    bool Repeats = false;       // may be given several times, every value kept (OptionValue::All)
    const char* Needs = "";     // the option it only goes with ("--cache"); alone, a usage error
};

struct CommandSpec {
    const char* Name;
    const char* Brief; // a few words, for the list of commands
    // The forms of the command, one a line, without "ostrel NAME" ("IN.oxm [OUT.pmf]").
    std::vector<const char*> Synopsis;
    const char* Summary;          // what it does, a few lines for the help text
    int MinOperands, MaxOperands; // -1: no limit
    const char* Expects;          // the usage error for a wrong number of operands
    bool OperandLists;            // @FILE and @- give operands
    // The extensions of the files its operands complete to (without dots, blank-separated;
    // the word "scenes" stands for the scene formats' table, OperandExtensionsOf).
    const char* OperandExtensions;
    // Whether the command draws, writes glTF or otherwise needs the libraries that only
    // the tool's helper program holds (see tool_parts.h).
    bool Heavy;
};

// The declaration: every command (in the order the help lists them) and every option.
const std::vector<CommandSpec>& Commands();
const std::vector<OptionSpec>& Options();
// The options of the tool itself (ostrel --help, --version): Commands == "".
// The command named name, or nullptr.
const CommandSpec* FindCommand(const std::string& name);
// The options command takes, in declaration order.
std::vector<const OptionSpec*> OptionsOf(const std::string& command);

// The extensions of the files command's operands complete to, blank-separated, the word
// "scenes" replaced by the extensions of the scene formats (SceneFormats.h).
std::string OperandExtensionsOf(const CommandSpec& command);

// The scene-reading commands' names, for rows shared by them.
inline constexpr const char* SceneReadingCommands = "info convert validate render export";
// The commands that read a model, for --memory-limit (thumbnail keeps its own, smaller
// limits: cmd_thumbnail.cpp).
inline constexpr const char* ModelReadingCommands =
    "info convert validate render export diff simplify optimize";

// text as a whole number from min to max: decimal digits only, nothing else.
std::optional<int64_t> ParseWholeNumber(const std::string& text, int64_t min, int64_t max);

// One option's value as given, checked against its kind.
struct OptionValue {
    std::string Text;            // as given
    int64_t Numbers[2] = {0, 0}; // Number: [0]; Size: width, height
    float Floats[3] = {0, 0, 0};
    double Distance = 0;
    std::vector<double> Fractions; // Fractions, in the order given
    std::vector<std::string> All;  // an option that repeats: every value given, in order
};

struct ParsedCommand {
    const CommandSpec* Command = nullptr;
    std::map<std::string, OptionValue> Given; // by long name
    std::vector<std::string> Operands;        // lists expanded
    bool HelpAsked = false;                   // --help or -h among the options
    int StandardInputListAt = -1;             // the index in args of an @- read, or -1
    bool OperandsListed = false;              // some operands came from @FILE or @-

    bool Has(const std::string& name) const { return Given.count(name) != 0; }
    // The option's text, or fallback when it was not given.
    std::string Text(const std::string& name, const std::string& fallback = {}) const;
    int64_t Number(const std::string& name, int64_t fallback) const;
    const OptionValue* Value(const std::string& name) const;
};

// Parses the arguments after the command's name. Returns the usage error (one line,
// "COMMAND: ..." without "ostrel ") or "" on success. A list read from standard input is
// kept in standardInputList (when not null) for a process that runs the command again.
std::string ParseCommandLine(const CommandSpec& command, const std::vector<std::string>& args,
                             ParsedCommand& parsed, std::string* standardInputList = nullptr);

// The usage text of the whole tool (the commands and a line on each), and of one command
// (its forms, what it does, its options).
std::string ToolUsage();
std::string CommandUsage(const CommandSpec& command);

// How an option is shown: "-j, --jobs N" or "--json".
std::string OptionLabel(const OptionSpec& option);
