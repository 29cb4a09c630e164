// What tells a person about ostrel agrees with the declaration of its command
// line (tools/command_line.cpp), read here as data: the manual page names
// exactly the declared commands, forms and options, and the bash completion
// (written from the declaration at build time) offers exactly them.
#include "SceneFormats.h"
#include "command_line.h"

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

using Names = std::set<std::string>;

// Splits at newlines, which getline drops; a trailing newline adds no empty line and an empty text
// gives none, so "a\nb\n" yields {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every spelling of the options: "--jobs" and "-j".
Names Spellings(const std::vector<const OptionSpec*>& options) {
    Names names;
    for (const OptionSpec* option : options) {
        names.insert(option->Name);
        // An option without a short spelling adds only its long name; both spellings go into one
        // set, so the checks below need each of them.
        if (option->Short) names.insert(std::string("-") + option->Short);
    }
    return names;
}

// A set, so duplicate command names collapse and the names come out in bytewise order.
Names DeclaredCommands() {
    Names names;
    for (const CommandSpec& command : Commands())
        names.insert(command.Name);
    return names;
}

// "--name" and "-x" where they start a word, or follow '[', '(', '|', ',' or a quote.
void AddOptions(const std::string& text, Names& options) {
    // The character before the option is consumed but left out of group 1, so "[-s N|--size N]"
    // yields "-s" and "--size". A hyphen inside a word, as in "non-empty", has a letter before it
    // and is not taken, and a lone "-" is not taken since a letter must follow it.
    static const std::regex option(R"((?:^|[\s\[(|,"])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        options.insert((*it)[1]);
}

// A line of roff with escapes for hyphens, fonts and quotes taken out, blanks collapsed.
std::string PlainRoff(std::string line) {
    // Font changes such as \fB and \fR are dropped, "\-" becomes "-" and the zero-width "\&" is
    // removed, so "\fB\-\-jobs\fR" reads as "--jobs".
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\&)"), "");
    return line;
}

// Reads whitespace-separated words and rejoins them with single spaces, so "  convert   IN.oxm "
// becomes "convert IN.oxm" and a blank text becomes "".
std::string Collapsed(const std::string& text) {
    std::istringstream words(text);
    std::string out;
    for (std::string word; words >> word;)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// The manual page: the options of the tool in the tags of OPTIONS; under COMMANDS, a form
// of a command per ".SS" heading (its first word the command) and the command's options in
// the tags (".TP" lines) under its headings.
struct ManualPage {
    // Spellings found in the tags under OPTIONS.
    Names Global;
    // Keyed by command; every command with a heading has an entry, even one with no tags.
    std::map<std::string, Names> Options;
    std::map<std::string, std::set<std::string>> Forms; // "convert IN.oxm [OUT.pmf]"
};

// Works line by line, keeping the current section, the current command and whether the previous
// line was ".TP".
ManualPage ReadManualPage(const std::string& roff) {
    ManualPage page;
    std::string section, command;
    bool tagNext = false;
    for (const std::string& raw : Lines(roff)) {
        const std::string line = PlainRoff(raw);
        // The flag is read before it is overwritten, so it marks the line right after a ".TP",
        // which is the tag.
        const bool tag = tagNext;
        tagNext = line == ".TP";
        // A new section clears the command, so tags in later sections are not given to the last
        // command.
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            command.clear();
        } else if (section == "OPTIONS" && tag) {
            // Drops everything up to the first space, the macro such as ".B"; a line without a
            // space is read whole, since npos + 1 wraps to 0.
            AddOptions(line.substr(line.find(' ') + 1), page.Global);
        } else if (section == "COMMANDS") {
            if (line.rfind(".SS ", 0) == 0) {
                std::string heading = line.substr(4);
                // '.SS "convert IN.oxm [OUT.pmf]"' loses its quotes before the first word is taken
                // as the command.
                if (heading.size() >= 2 && heading.front() == '"' && heading.back() == '"')
                    heading = heading.substr(1, heading.size() - 2);
                command = heading.substr(0, heading.find(' '));
                page.Forms[command].insert(Collapsed(heading));
                // Creates an empty entry, so a command with no tags is compared as an empty set.
                page.Options[command];
            } else if (tag && !command.empty()) {
                AddOptions(line.substr(line.find(' ') + 1), page.Options[command]);
            }
        }
    }
    return page;
}

// Turning a set into one string lets EXPECT_EQ print both sides whole on a mismatch.
std::string Joined(const Names& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

} // namespace

TEST(CommandDocs, TheManualPageNamesExactlyTheDeclaredCommandsFormsAndOptions) {
    ManualPage page = ReadManualPage(ReadAll(std::string(OSTREL_SOURCE_DIR) + "/man/ostrel.1"));
    // The options of OptionsOf("") are compared with the OPTIONS tags as the tool's own options.
    EXPECT_EQ(Joined(page.Global), Joined(Spellings(OptionsOf(""))));
    Names inPage;
    // A command counts once here, however many forms it has.
    for (const auto& [name, forms] : page.Forms)
        inPage.insert(name);
    EXPECT_EQ(Joined(inPage), Joined(DeclaredCommands()));
    for (const CommandSpec& command : Commands()) {
        SCOPED_TRACE(command.Name);
        // If the page has no such command, operator[] adds an empty set, and the comparison shows
        // every declared option as missing.
        EXPECT_EQ(Joined(page.Options[command.Name]), Joined(Spellings(OptionsOf(command.Name))));
        std::set<std::string> forms;
        // Declared forms pass through the same Collapsed as the headings, so spacing does not
        // matter, and both sides are sorted sets, so order does not either.
        for (const char* form : command.Synopsis)
            forms.insert(Collapsed(std::string(command.Name) + " " + form));
        std::string declared, documented;
        for (const std::string& form : forms)
            declared += form + "\n";
        for (const std::string& form : page.Forms[command.Name])
            documented += form + "\n";
        EXPECT_EQ(documented, declared);
    }
}

// A form names only options its command takes; a command's help text shows every form and
// every option.
TEST(CommandDocs, TheFormsNameDeclaredOptionsAndTheHelpShowsThemAll) {
    for (const CommandSpec& command : Commands()) {
        SCOPED_TRACE(command.Name);
        const Names declared = Spellings(OptionsOf(command.Name));
        // Every option a synopsis form mentions must be declared for that command.
        for (const char* form : command.Synopsis) {
            Names named;
            AddOptions(form, named);
            for (const std::string& option : named)
                EXPECT_EQ(declared.count(option), 1u) << option << " in " << form;
        }
        // A failed ASSERT here ends the whole test, so later commands go unchecked.
        const ToolRun help = RunTool(OSTREL_EXE, std::string("help ") + command.Name);
        ASSERT_EQ(help.Exit, 0) << help.Err;
        // "COMMAND --help" must print exactly what "help COMMAND" prints.
        EXPECT_EQ(RunTool(OSTREL_EXE, std::string(command.Name) + " --help").Out, help.Out);
        for (const char* form : command.Synopsis)
            EXPECT_TRUE(Contains(help.Out, std::string("ostrel ") + command.Name + " " + form))
                << help.Out;
        // Each option's label must appear with two spaces before it and one after.
        for (const OptionSpec* option : OptionsOf(command.Name))
            EXPECT_TRUE(Contains(help.Out, "  " + OptionLabel(*option) + " ")) << help.Out;
    }
    // Only the listing is checked, not the exit code; each command must start an indented line.
    const ToolRun help = RunTool(OSTREL_EXE, "--help");
    for (const CommandSpec& command : Commands())
        EXPECT_TRUE(Contains(help.Out, std::string("\n  ") + command.Name + " ")) << help.Out;
}

// The pages format without a warning, and say the version the programs are; the page
// names the documents it points to where the package puts them.
TEST(CommandDocs, TheManualPagesFormatCleanlyAndNameTheVersion) {
    for (const char* name : {"ostrel.1", "ostrel-editor.1"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(OSTREL_SOURCE_DIR) + "/man/" + name;
        // -ww turns on all warnings and -z discards the output, so any warning shows up in Err.
        const ToolRun lint = RunTool("groff", "-man -ww -z -t '" + path + "'");
        EXPECT_EQ(lint.Exit, 0);
        EXPECT_EQ(lint.Err, "");
        const std::string page = ReadAll(path);
        // An empty page gives an empty title, which fails the check below.
        const std::string title = Lines(page).empty() ? "" : Lines(page)[0];
        // OSTREL_VERSION is joined to the literals at compile time, so it must be a string
        // literal.
        EXPECT_TRUE(Contains(title, "\"ostrel " OSTREL_VERSION "\"")) << title;
    }
    // The escapes are removed across the whole file, so "\-" in a path still matches the plain
    // path.
    const std::string page = PlainRoff(ReadAll(std::string(OSTREL_SOURCE_DIR) + "/man/ostrel.1"));
    for (const char* document : {"foreign-import.md", "pmf-format.md", "pipeline.md",
                                 "validate-json.md", "diff-json.md"}) {
        EXPECT_TRUE(Contains(page, std::string("/usr/share/doc/ostrel/") + document)) << document;
        // Each document the page points to must exist under docs in the source tree.
        EXPECT_TRUE(fs::exists(std::string(OSTREL_SOURCE_DIR) + "/docs/" + document)) << document;
    }
    const ToolRun version = RunTool(OSTREL_EXE, "--version");
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Out, "ostrel " OSTREL_VERSION "\n");
}

namespace {

class Completion : public ::testing::Test {
  protected:
    // An empty path is taken to mean the folder was not made; asserting here skips the test body.
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    // What the completion offers for the words typed so far (the last one
    // being completed), run in the scratch folder; sorted.
    std::vector<std::string> Offered(const std::vector<std::string>& words) {
        // Running in the scratch folder makes file completion list only the files each test makes
        // there. The script is sourced from the build folder because it is generated, and a failed
        // cd or source exits with 9 so the exit check below fails.
        std::string script = "cd '" + scratch_.Path() + "' || exit 9\n" + "source '" +
                             OSTREL_BUILD_DIR + "/packaging/bash-completion/ostrel' || exit 9\n" +
                             "COMP_WORDS=(";
        for (const std::string& word : words)
            script += " '" + word + "'";
        // COMP_CWORD points at the last word, the one being completed. LC_ALL=C sorts bytewise, as
        // std::set does, so "HULL.PMF" comes before "assets".
        script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                  "\n_ostrel\nprintf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
        // The temporary stream is closed at the end of the statement, so the script is written out
        // before bash runs it.
        std::ofstream(scratch_.File("complete.sh")) << script;
        const ToolRun run =
            RunTool("bash", "--norc --noprofile '" + scratch_.File("complete.sh") + "'");
        EXPECT_EQ(run.Exit, 0) << run.Err;
        // Any message on stderr from the completion fails the test, even when it exits 0.
        EXPECT_EQ(run.Err, "");
        std::vector<std::string> offered;
        for (const std::string& line : Lines(run.Out))
            if (!line.empty()) offered.push_back(line);
        return offered;
    }

    TScratchDir scratch_{::testing::TempDir(), "completion"};
};

std::vector<std::string> Sorted(const Names& names) {
    return std::vector<std::string>(names.begin(), names.end()); // std::set sorts bytewise
}

} // namespace

TEST_F(Completion, OffersExactlyTheDeclaredCommandsAndEachCommandsOptions) {
    // The first word offers the tool's options together with every command.
    Names first = Spellings(OptionsOf(""));
    for (const std::string& name : DeclaredCommands())
        first.insert(name);
    EXPECT_EQ(Offered({"ostrel", ""}), Sorted(first));
    // "con" must match "convert" alone, so no other command or tool option may start with it.
    EXPECT_EQ(Offered({"ostrel", "con"}), std::vector<std::string>{"convert"});
    for (const CommandSpec& command : Commands()) {
        SCOPED_TRACE(command.Name);
        EXPECT_EQ(Offered({"ostrel", command.Name, "-"}),
                  Sorted(Spellings(OptionsOf(command.Name))));
    }
    // After "help" the completion offers command names, and after an unknown command it offers
    // nothing.
    EXPECT_EQ(Offered({"ostrel", "help", ""}), Sorted(DeclaredCommands()));
    EXPECT_TRUE(Offered({"ostrel", "frobnicate", ""}).empty());
}

TEST_F(Completion, OffersModelFilesByExtensionFoldersAndOptionValues) {
    // Files with upper-case extensions test case-insensitive matching; "oxm" has no dot and
    // "notes.txt" an unknown extension, so neither is offered as a model, while the folder is
    // always offered.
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
        // render and export read scenes too; thumbnail only the game's own models.
        {{"ostrel", "render", "crate.oxm", ""},
         {"HULL.PMF", "TREE.OBJ", "assets", "crate.oxm", "ship.glb", "view.png"}},
        {{"ostrel", "export", "ship.glb", ""},
         {"HULL.PMF", "TREE.OBJ", "assets", "crate.oxm", "ship.glb"}},
        {{"ostrel", "thumbnail", "-s", "256", "crate.oxm", ""},
         {"HULL.PMF", "assets", "crate.oxm", "view.png"}},
        {{"ostrel", "thumbnail", "-s", "256", "crate.oxm", "v"}, {"view.png"}},
        {{"ostrel", "convert", "ship.glb", "--center", ""}, {"bottom", "none", "origin"}},
        {{"ostrel", "render", "ship.glb", "x.png", "--up", ""}, {"y", "z"}},
        {{"ostrel", "convert", "--out-dir", ""}, {"assets"}},
        {{"ostrel", "info", "--asset-root", ""}, {"assets"}},
        {{"ostrel", "validate", "--fail-on", ""}, {"error", "warning"}},
        {{"ostrel", "validate", "--fail-on", "w"}, {"warning"}},
        {{"ostrel", "thumbnail", "-s", ""}, {"1024", "128", "256", "512"}},
        {{"ostrel", "thumbnail", "--size", ""}, {"1024", "128", "256", "512"}},
        {{"ostrel", "export", "--format", ""}, {"glb", "gltf", "oxm"}},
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

// The one table of scene formats is what the manual page lists (extension, name, MIME
// type, nothing more or less) and what the desktop entry offers the editor for; every type
// it names is defined, by the freedesktop database or by the package's own.
TEST(SceneFormatList, TheManualPageAndTheDesktopEntryListTheTablesFormats) {
    const std::vector<std::string> page =
        Lines(ReadAll(std::string(OSTREL_SOURCE_DIR) + "/man/ostrel.1"));
    std::set<std::string> listed, declared;
    // The extension line is matched raw, so it must be exactly ".B .ext" in lower case; only the
    // line after it passes through PlainRoff before "Name (type/subtype)" is matched.
    static const std::regex entry(R"(^\.B \.([a-z0-9]+)$)"), type(R"(^(.*) \(([a-z]+/[^)]+)\)$)");
    // Stopping at i + 1 < size keeps page[i + 1] in range; an empty page lists nothing.
    for (size_t i = 0; i + 1 < page.size(); ++i) {
        std::smatch extension, described;
        const std::string next = PlainRoff(page[i + 1]);
        if (std::regex_match(page[i], extension, entry) && std::regex_match(next, described, type))
            listed.insert(extension[1].str() + " " + described[1].str() + " " + described[2].str());
    }
    std::string desktopTypes;
    for (const SceneFormat& format : SceneFormats) {
        declared.insert(std::string(format.Extension) + " " + format.Name + " " + format.MimeType);
        // The types go in table order, each followed by ';', as the desktop entry must list them.
        desktopTypes += std::string(format.MimeType) + ";";
    }
    EXPECT_EQ(listed, declared);

    const std::string desktop =
        ReadAll(std::string(OSTREL_SOURCE_DIR) + "/packaging/org.ostrel.ModelEditor.desktop");
    // The line must match whole, with a newline before and after it, and the table's types after
    // the two fixed ones in table order.
    EXPECT_NE(
        desktop.find("\nMimeType=application/x-ostrel-model;application/x-ostrel-text-model;" +
                     desktopTypes + "\n"),
        std::string::npos)
        << desktop;

    const std::string own = ReadAll(std::string(OSTREL_SOURCE_DIR) + "/packaging/ostrel.xml");
    const std::string system = ReadAll("/usr/share/mime/packages/freedesktop.org.xml");
    for (const SceneFormat& format : SceneFormats) {
        SCOPED_TRACE(format.Extension);
        const std::string definition = std::string("<mime-type type=\"") + format.MimeType + "\"";
        const std::string glob = std::string("<glob pattern=\"*.") + format.Extension + "\"";
        // The package's own definition is used when it has one; otherwise the freedesktop database
        // installed on the machine must define the type.
        const std::string& in = own.find(definition) != std::string::npos ? own : system;
        const size_t at = in.find(definition);
        ASSERT_NE(at, std::string::npos) << format.MimeType << " is defined nowhere";
        // The glob is searched only up to the end of that type's element; if no closing tag
        // follows, the search runs to the end of the file.
        const size_t end = in.find("</mime-type>", at);
        EXPECT_NE(in.substr(at, end - at).find(glob), std::string::npos)
            << format.MimeType << " does not take *." << format.Extension;
    }
}
