// What tells a person about ostrel agrees with the tool: its --help, the
// manual pages and the bash completion name the same commands and options.
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Options = std::set<std::string>;

// The options a program takes overall and per command.
struct CommandDocs {
    Options Global;
    std::map<std::string, Options> Commands;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "--name" and "-x" where they start a word, or follow '[', '(', '|' or ','.
void AddOptions(const std::string& text, Options& options) {
    static const std::regex option(R"((?:^|[\s\[(|,])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        options.insert((*it)[1]);
}

// The usage text: global options in the lines before "commands:"; then an
// entry per line indented by two blanks, its options on that line and on the
// more deeply indented lines after it, up to the blank line that ends the list.
CommandDocs FromHelp(const std::string& help) {
    CommandDocs docs;
    bool inCommands = false;
    std::string command;
    for (const std::string& line : Lines(help)) {
        if (line == "commands:") {
            inCommands = true;
        } else if (!inCommands) {
            AddOptions(line, docs.Global);
        } else if (line.empty()) {
            break;
        } else {
            if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
                command = line.substr(2, line.find(' ', 2) - 2);
            AddOptions(line, docs.Commands[command]);
        }
    }
    return docs;
}

// A line of roff with escapes for hyphens, fonts and quotes taken out.
std::string PlainRoff(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\&)"), "");
    return line;
}

// The manual page: global options in SYNOPSIS and in the tags of OPTIONS;
// a command per ".SS" heading of COMMANDS, its options those in its headings
// and in the tags (".TP" lines) under them.
CommandDocs FromManPage(const std::string& roff) {
    CommandDocs docs;
    std::string section, command;
    bool tagNext = false;
    for (const std::string& raw : Lines(roff)) {
        const std::string line = PlainRoff(raw);
        const bool tag = tagNext;
        tagNext = line == ".TP";
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            command.clear();
        } else if (section == "SYNOPSIS") {
            AddOptions(line, docs.Global);
        } else if (section == "OPTIONS" && tag) {
            AddOptions(line, docs.Global);
        } else if (section == "COMMANDS") {
            if (line.rfind(".SS ", 0) == 0) {
                std::string heading = line.substr(4);
                if (!heading.empty() && heading[0] == '"') heading.erase(0, 1);
                command = heading.substr(0, heading.find(' '));
                AddOptions(heading, docs.Commands[command]);
            } else if (tag && !command.empty()) {
                AddOptions(line.substr(line.find(' ') + 1), docs.Commands[command]);
            }
        }
    }
    return docs;
}

std::string SourceFile(const std::string& relative) {
    return ReadAll(fs::path(OSTREL_SOURCE_DIR) / relative);
}

std::string Joined(const Options& options) {
    std::string text;
    for (const std::string& option : options)
        text += (text.empty() ? "" : " ") + option;
    return text;
}

} // namespace

TEST(CommandDocs, HelpAndTheManualPageListTheSameCommandsAndOptions) {
    const ToolRun help = RunTool(OSTREL_EXE, "--help");
    ASSERT_EQ(help.Exit, 0) << help.Err;
    const CommandDocs fromHelp = FromHelp(help.Out);
    const std::string page = SourceFile("man/ostrel.1");
    ASSERT_FALSE(page.empty());
    const CommandDocs fromPage = FromManPage(page);

    // The parse found what is surely there, so an empty match cannot pass.
    ASSERT_EQ(fromHelp.Commands.count("render"), 1u) << help.Out;
    EXPECT_EQ(fromHelp.Commands.at("render").count("--frame-model"), 1u);
    EXPECT_EQ(fromHelp.Commands.at("convert").count("-j"), 1u);

    EXPECT_EQ(Joined(fromPage.Global), Joined(fromHelp.Global));
    std::set<std::string> names;
    for (const auto& [name, options] : fromHelp.Commands)
        names.insert(name);
    for (const auto& [name, options] : fromPage.Commands)
        names.insert(name);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fromPage.Commands.count(name), 1u) << "not in the manual page";
        EXPECT_EQ(fromHelp.Commands.count(name), 1u) << "not in --help";
        if (fromPage.Commands.count(name) && fromHelp.Commands.count(name)) {
            EXPECT_EQ(Joined(fromPage.Commands.at(name)), Joined(fromHelp.Commands.at(name)));
        }
    }
}

// The pages format without a warning, and say the version the programs are.
TEST(CommandDocs, TheManualPagesFormatCleanlyAndNameTheVersion) {
    for (const char* name : {"ostrel.1", "ostrel-editor.1"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(OSTREL_SOURCE_DIR) + "/man/" + name;
        const ToolRun lint = RunTool("groff", "-man -ww -z -t '" + path + "'");
        EXPECT_EQ(lint.Exit, 0);
        EXPECT_EQ(lint.Err, "");
        const std::string page = ReadAll(path);
        const std::string title = Lines(page).empty() ? "" : Lines(page)[0];
        EXPECT_TRUE(Contains(title, "\"ostrel " OSTREL_VERSION "\"")) << title;
    }
    const ToolRun version = RunTool(OSTREL_EXE, "--version");
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Out, "ostrel " OSTREL_VERSION "\n");
}

namespace {

class Completion : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    // What the completion offers for the words typed so far (the last one
    // being completed), run in the scratch folder; sorted.
    std::vector<std::string> Offered(const std::vector<std::string>& words) {
        std::string script = "cd '" + scratch_.Path() + "' || exit 9\n" + "source '" +
                             OSTREL_SOURCE_DIR + "/packaging/bash-completion/ostrel' || exit 9\n" +
                             "COMP_WORDS=(";
        for (const std::string& word : words)
            script += " '" + word + "'";
        script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                  "\n_ostrel\nprintf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
        std::ofstream(scratch_.File("complete.sh")) << script;
        const ToolRun run =
            RunTool("bash", "--norc --noprofile '" + scratch_.File("complete.sh") + "'");
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        std::vector<std::string> offered;
        for (const std::string& line : Lines(run.Out))
            if (!line.empty()) offered.push_back(line);
        return offered;
    }

    TScratchDir scratch_{::testing::TempDir(), "completion"};
};

std::vector<std::string> Sorted(const Options& options) {
    return std::vector<std::string>(options.begin(), options.end());
}

} // namespace

TEST_F(Completion, OffersTheCommandsAndEachCommandsOptionsAsHelpListsThem) {
    const ToolRun help = RunTool(OSTREL_EXE, "--help");
    ASSERT_EQ(help.Exit, 0);
    const CommandDocs docs = FromHelp(help.Out);
    ASSERT_FALSE(docs.Commands.empty());

    Options first = docs.Global;
    for (const auto& [name, options] : docs.Commands)
        first.insert(name);
    EXPECT_EQ(Offered({"ostrel", ""}), Sorted(first));
    EXPECT_EQ(Offered({"ostrel", "con"}), std::vector<std::string>{"convert"});
    for (const auto& [name, options] : docs.Commands) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Offered({"ostrel", name, "-"}), Sorted(options));
    }
    EXPECT_TRUE(Offered({"ostrel", "frobnicate", ""}).empty());
}

TEST_F(Completion, OffersModelFilesByExtensionFoldersAndOptionValues) {
    for (const char* name :
         {"crate.oxm", "HULL.PMF", "view.png", "notes.txt", "oxm", "ship.glb", "TREE.OBJ"})
        std::ofstream(scratch_.File(name)) << "x";
    fs::create_directories(scratch_.File("assets"));
    using Words = std::vector<std::string>;
    struct Case {
        Words Typed;
        Words Offered;
    } cases[] = {
        {{"ostrel", "info", ""}, {"HULL.PMF", "TREE.OBJ", "assets", "crate.oxm", "ship.glb"}},
        {{"ostrel", "validate", "--json", ""},
         {"HULL.PMF", "TREE.OBJ", "assets", "crate.oxm", "ship.glb"}},
        {{"ostrel", "convert", "c"}, {"crate.oxm"}},
        {{"ostrel", "convert", "s"}, {"ship.glb"}},
        {{"ostrel", "convert", "ship.glb", "--animation", ""}, {}},
        {{"ostrel", "convert", "ship.glb", "--timeout", ""}, {}},
        {{"ostrel", "render", "crate.oxm", ""}, {"HULL.PMF", "assets", "crate.oxm", "view.png"}},
        {{"ostrel", "export", "ship.glb", ""}, {"HULL.PMF", "assets", "crate.oxm", "ship.glb"}},
        {{"ostrel", "thumbnail", "-s", "256", "crate.oxm", "v"}, {"view.png"}},
        {{"ostrel", "convert", "--out-dir", ""}, {"assets"}},
        {{"ostrel", "validate", "--fail-on", ""}, {"error", "warning"}},
        {{"ostrel", "validate", "--fail-on", "w"}, {"warning"}},
        {{"ostrel", "thumbnail", "-s", ""}, {"1024", "128", "256", "512"}},
        {{"ostrel", "convert", "--key", ""}, {}},
        {{"ostrel", "convert", "-j", ""}, {}},
        {{"ostrel", "render", "x.oxm", "y.png", "--size", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string typed;
        for (const std::string& word : c.Typed)
            typed += word + " ";
        SCOPED_TRACE(typed);
        EXPECT_EQ(Offered(c.Typed), c.Offered);
    }
}
