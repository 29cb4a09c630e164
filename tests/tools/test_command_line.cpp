// The one parser of ostrel's command line (tools/command_line), in this process, and every
// option of every command in every spelling, run as a user runs the tool, taken from the
// declaration itself.
#include "command_line.h"

#include "file_test.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const CommandSpec& Command(const std::string& name) {
    const CommandSpec* command = FindCommand(name);
    EXPECT_NE(command, nullptr) << name;
    return *command;
}

// The usage error ("" for none), and what was given, for a readable comparison.
std::string Parse(const std::string& command, const std::vector<std::string>& args,
                  ParsedCommand& parsed) {
    return ParseCommandLine(Command(command), args, parsed);
}

std::string Given(const ParsedCommand& parsed) {
    std::string text;
    for (const auto& [name, value] : parsed.Given)
        text += name + "=" + value.Text + ";";
    for (const std::string& operand : parsed.Operands)
        text += "[" + operand + "]";
    return text;
}

// A value the option takes, by its kind and range; folder is a folder that exists.
std::string SampleValue(const OptionSpec& option, const std::string& folder) {
    const int64_t n = std::min(option.Max, option.Min + 9);
    switch (option.Kind) {
    case ValueKind::None:
        return "";
    case ValueKind::Number:
        return std::to_string(n);
    case ValueKind::Size:
        return std::to_string(n) + "x" + std::to_string(n);
    case ValueKind::Floats:
        return std::string("10,20,100").substr(0, option.Count == 2 ? 5 : 9);
    case ValueKind::Choice:
        return std::string(option.Choices).substr(0, std::string(option.Choices).find('|'));
    case ValueKind::Text:
        return "0";
    case ValueKind::Folder:
        return folder;
    case ValueKind::Distance:
        return "0.5";
    case ValueKind::Fractions:
        return option.Count == 1 ? "0.5" : "0.5,0.25";
    }
    return "";
}

// Every way to write the option with value: --name value, --name=value, and for a short
// name -x value and -xvalue (a switch: --name and -x).
std::vector<std::vector<std::string>> Spellings(const OptionSpec& option,
                                                const std::string& value) {
    std::vector<std::vector<std::string>> ways;
    const std::string shortName = option.Short ? std::string("-") + option.Short : "";
    if (option.Kind == ValueKind::None) {
        ways.push_back({option.Name});
        if (option.Short) ways.push_back({shortName});
        return ways;
    }
    ways.push_back({option.Name, value});
    ways.push_back({std::string(option.Name) + "=" + value});
    if (option.Short) {
        ways.push_back({shortName, value});
        ways.push_back({shortName + value});
    }
    return ways;
}

} // namespace

TEST(CommandLine, WholeNumbersAreDecimalDigitsWithinTheirRange) {
    struct Case {
        const char* Text;
        int64_t Min, Max;
        std::optional<int64_t> Value;
    } cases[] = {
        {"10", 10, 254, 10},
        {"254", 10, 254, 254},
        {"9", 10, 254, {}},
        {"255", 10, 254, {}},
        {"0", 0, 5, 0},
        {"007", 0, 10, 7},
        {"", 0, 5, {}},
        {"+1", 0, 5, {}},
        {"-1", -5, 5, {}},
        {"1.0", 0, 5, {}},
        {"0x1", 0, 5, {}},
        {" 1", 0, 5, {}},
        {"1 ", 0, 5, {}},
        {"1e2", 0, 500, {}},
        {"99999999999999999999", 0, INT64_MAX, {}},
        {"9223372036854775807", 0, INT64_MAX, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseWholeNumber(c.Text, c.Min, c.Max), c.Value) << "'" << c.Text << "'";
}

// The grammar is the same for every command: the spellings of an option, "--", "-", and
// errors in one line naming the command.
TEST(CommandLine, OneGrammarForEveryCommand) {
    struct Case {
        const char* Command;
        std::vector<std::string> Args;
        std::string Error; // "" for none
        std::string Given; // when no error
    } cases[] = {
        {"convert", {"a.oxm", "--out-dir", "o"}, "", "--out-dir=o;[a.oxm]"},
        {"convert", {"--out-dir=o", "a.oxm"}, "", "--out-dir=o;[a.oxm]"},
        {"convert", {"-j2", "a.oxm", "-j", "3"}, "", "--jobs=3;[a.oxm]"},
        {"convert", {"--jobs=4", "a.oxm"}, "", "--jobs=4;[a.oxm]"},
        {"convert", {"a.oxm", "-"}, "", "[a.oxm][-]"},
        {"info", {"--", "-crate.oxm"}, "", "[-crate.oxm]"},
        {"validate", {"--json", "--", "--json"}, "", "--json=;[--json]"},
        {"thumbnail", {"-s64", "m.oxm", "t.png"}, "", "--size=64;[m.oxm][t.png]"},
        {"thumbnail", {"--size", "64", "m.oxm", "t.png"}, "", "--size=64;[m.oxm][t.png]"},
        {"render", {"--size=64x32", "m.oxm", "-"}, "", "--size=64x32;[m.oxm][-]"},
        {"export", {"--format=glb", "m.oxm", "-"}, "", "--format=glb;[m.oxm][-]"},
        {"convert", {"--fast", "a.oxm"}, "convert: unknown option '--fast'", ""},
        {"convert", {"-x", "a.oxm"}, "convert: unknown option '-x'", ""},
        {"info", {"--json=1", "a.oxm"}, "info: --json takes no value", ""},
        {"convert", {"-rx", "a"}, "convert: unknown option '-rx'", ""},
        {"convert",
         {"a.oxm", "--key"},
         "convert: --key takes N, a whole number from 10 to 254, not ''",
         ""},
        {"convert", {"a.oxm", "--out-dir="}, "convert: --out-dir needs DIR", ""},
        {"convert", {"a.oxm", "--animation", ""}, "convert: --animation needs NAME|INDEX", ""},
        {"render",
         {"m", "o.png", "--size", "0x10"},
         "render: --size takes WxH, each a whole number from 1 to 8192, not '0x10'",
         ""},
        {"render",
         {"m", "o.png", "--rot", "1"},
         "render: --rot takes X,Y, 2 numbers joined by commas, not '1'",
         ""},
        {"render",
         {"m", "o.png", "--cam", "1,2,inf"},
         "render: --cam takes X,Y,Z, 3 numbers joined by commas, not '1,2,inf'",
         ""},
        {"export",
         {"m", "o", "--format", "fbx"},
         "export: --format takes 'glb', 'gltf' or 'oxm', not 'fbx'",
         ""},
        {"info", {}, "info: expects one model file", ""},
        {"info", {"a", "b"}, "info: expects one model file", ""},
        {"render", {"a"}, "render: expects a model file and an output PNG file", ""},
        {"export", {"a", "b", "c"}, "export: expects a model file and an output file", ""},
        {"convert", {}, "convert: expects a model file", ""},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& arg : c.Args)
            args += " '" + arg + "'";
        SCOPED_TRACE(std::string(c.Command) + args);
        ParsedCommand parsed;
        EXPECT_EQ(Parse(c.Command, c.Args, parsed), c.Error);
        if (c.Error.empty()) {
            EXPECT_EQ(Given(parsed), c.Given);
        }
    }
    // --help wins over everything else, so that it can be asked for mid-line.
    ParsedCommand parsed;
    EXPECT_EQ(Parse("info", {"--shiny", "--help"}, parsed), "");
    EXPECT_TRUE(parsed.HelpAsked);
}

// Each option of each command, in every spelling, from the declaration: the same reading
// in this process, and the same outcome from the tool, never a usage error.
class EveryOption : public TFileTest, public ::testing::WithParamInterface<std::string> {
  protected:
    EveryOption() : TFileTest("every-option") {}
};

TEST_P(EveryOption, IsTakenInEverySpelling) {
    const CommandSpec& command = Command(GetParam());
    const std::string model = Write("m.oxm", "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n"
                                             "0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n");
    fs::create_directories(dir_ / "folder");
    // What the tool writes into the desktop's cache of thumbnails stays here.
    ASSERT_EQ(::setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1), 0);
    // Operands that make the command do its work.
    const std::map<std::string, std::vector<std::string>> operands = {
        {"info", {model}},
        {"convert", {model, Path("out.pmf")}},
        {"validate", {model}},
        {"render", {model, Path("out.png")}},
        {"export", {model, Path("out.gltf")}},
        {"thumbnail", {model, Path("out.png")}},
        {"diff", {model, model}},
        {"simplify", {model, Path("out.pmf")}},
        {"optimize", {model, Path("out.pmf")}},
        {"help", {}},
    };
    ASSERT_EQ(operands.count(command.Name), 1u) << "a command without operands to try";
    for (const OptionSpec* option : OptionsOf(command.Name)) {
        SCOPED_TRACE(option->Name);
        const std::string value = SampleValue(*option, Path("folder"));
        std::string firstGiven;
        int firstExit = -2;
        for (const std::vector<std::string>& spelling : Spellings(*option, value)) {
            std::vector<std::string> args = operands.at(command.Name);
            args.insert(args.begin() + (args.empty() ? 0 : 1), spelling.begin(), spelling.end());
            // An option that only goes with another, with it.
            if (*option->Needs) args.insert(args.begin() + (args.empty() ? 0 : 1), option->Needs);
            std::string line = command.Name;
            for (const std::string& arg : args)
                line += " '" + arg + "'";
            SCOPED_TRACE(line);
            ParsedCommand parsed;
            ASSERT_EQ(ParseCommandLine(command, args, parsed), "");
            ASSERT_TRUE(parsed.Has(option->Name));
            EXPECT_EQ(parsed.Text(option->Name), value);
            if (firstGiven.empty()) firstGiven = Given(parsed);
            EXPECT_EQ(Given(parsed), firstGiven);

            const ToolRun run = RunTool(OSTREL_EXE, line);
            EXPECT_NE(run.Exit, 2) << run.Err;
            EXPECT_FALSE(Contains(run.Err, "see 'ostrel help")) << run.Err;
            if (firstExit == -2) firstExit = run.Exit;
            EXPECT_EQ(run.Exit, firstExit) << run.Err;
        }
    }
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const CommandSpec& command : Commands())
        names.push_back(command.Name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Declared, EveryOption, ::testing::ValuesIn(CommandNames()),
                         [](const auto& info) { return info.param; });
