// make_completion: writes the bash completion of ostrel (installed as
// share/bash-completion/completions/ostrel) from the declaration of its command line
// (command_line.h): the commands, each command's options, the values an option takes
// (folders, its choices, suggested numbers) and the files its operands name, by extension.
//
// usage: ostrel_make_completion OUTPUT
#include "command_line.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Every spelling of the options: "--jobs -j".
std::string Spellings(const std::vector<const OptionSpec*>& options) {
    std::string words;
    for (const OptionSpec* option : options) {
        if (!words.empty()) words += ' ';
        words += option->Name;
        if (option->Short) words += std::string(" -") + option->Short;
    }
    return words;
}

std::string Pattern(const OptionSpec& option) {
    std::string pattern = option.Name;
    if (option.Short) pattern += std::string(" | -") + option.Short;
    return pattern;
}

std::string Bars(std::string text) {
    for (char& c : text)
        if (c == '|') c = ' ';
    return text;
}

const char* const Preamble =
    R"(# Bash completion for ostrel: its commands, each command's options, the values
# some options take, and model files by their extensions (with folders, to
# walk into). Written by ostrel_make_completion from the declaration of the
# command line (tools/command_line.cpp); do not edit. Stands alone: it needs no
# helpers of the bash-completion package.

# Adds the files under the word being completed whose names end in one of the
# given extensions (any letter case), and the folders.
_ostrel_files() {
    local cur=$1 ext pattern name i
    shift
    local IFS=$'\n'
    COMPREPLY+=($(compgen -d -- "$cur"))
    for ext in "$@"; do
        pattern=
        for ((i = 0; i < ${#ext}; i++)); do
            name=${ext:i:1}
            pattern+="[${name,}${name^}]"
        done
        COMPREPLY+=($(compgen -f -X "!*.$pattern" -- "$cur"))
    done
}

_ostrel() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
)";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ostrel_make_completion OUTPUT\n", stderr);
        return 2;
    }
    std::string commands;
    for (const CommandSpec& command : Commands())
        commands += (commands.empty() ? "" : " ") + std::string(command.Name);
    std::string script = Preamble;
    script += "    local commands=\"" + commands + "\"\n";
    script += "    COMPREPLY=()\n    compopt -o filenames 2>/dev/null\n\n";
    script += "    if ((COMP_CWORD == 1)); then\n        COMPREPLY=($(compgen -W \"$commands " +
              Spellings(OptionsOf("")) + "\" -- \"$cur\"))\n        return\n    fi\n\n";
    script += "    local command=${COMP_WORDS[1]} options extensions\n    case $command in\n";
    for (const CommandSpec& command : Commands()) {
        const std::vector<const OptionSpec*> options = OptionsOf(command.Name);
        script += std::string("    ") + command.Name + ")\n";
        script += "        options=\"" + Spellings(options) + "\"\n";
        script += "        extensions=\"" + OperandExtensionsOf(command) + "\"\n";
        std::string cases;
        for (const OptionSpec* option : options) {
            std::string action;
            switch (option->Kind) {
            case ValueKind::None:
                continue;
            case ValueKind::Folder:
                action = "local IFS=$'\\n'; COMPREPLY=($(compgen -d -- \"$cur\"))";
                break;
            case ValueKind::Choice:
                action = "COMPREPLY=($(compgen -W \"" + Bars(option->Choices) + "\" -- \"$cur\"))";
                break;
            default:
                if (*option->Suggested)
                    action = std::string("COMPREPLY=($(compgen -W \"") + option->Suggested +
                             "\" -- \"$cur\"))";
                break;
            }
            cases += "        " + Pattern(*option) + ")\n";
            if (!action.empty()) cases += "            " + action + "\n";
            cases += "            return\n            ;;\n";
        }
        if (!cases.empty()) script += "        case $prev in\n" + cases + "        esac\n";
        script += "        ;;\n";
    }
    script += "    *) return ;;\n    esac\n\n";
    script += "    if [[ $cur == -* ]]; then\n"
              "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
              "        return\n    fi\n"
              "    if [[ $command == help ]]; then\n"
              "        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
              "        return\n    fi\n"
              "    _ostrel_files \"$cur\" $extensions\n}\n\ncomplete -F _ostrel ostrel\n";
    std::ofstream out(argv[1]);
    out << script;
    out.close();
    if (!out) {
        std::fprintf(stderr, "ostrel_make_completion: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
