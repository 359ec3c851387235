/*
 * Turns the words after the program name into an EngineOptions and builds the usage text from the
 * same option table, so a new row is both parsed and listed. The parse goes left to right, lets
 * the matching row's function change the options, and stops at the first word that is not an
 * option, at - or --, or after -e. The words left over then become the script's arguments. Nothing
 * is printed or run here: a mistake comes back as an action with an error text.
 */
#include "runtime/engine_options.h"

#include <cstddef>
#include <string_view>

namespace pelk {

namespace {

// What an option does to the parse; value is the option's argument (takesValue) or empty. An option
// that ends the engine's options (-e, -) also takes the rest of the command line as the script's
// arguments.
using ApplyOption = void (*)(EngineOptions& options, std::string value);

struct OptionEntry {
    std::string_view longName;   // "--help", or empty
    std::string_view shortName;  // "-h", or empty
    const char* valueName;       // the argument's name in the usage, or null for a flag
    // Ends the parse loop once apply has run, so -e TEXT a b leaves a and b as the script's
    // arguments.
    bool endsOptions;
    ApplyOption apply;
    const char* help;
};

const OptionEntry kOptions[] = {
    {"--help", "-h", nullptr, false, [](EngineOptions& o, std::string) { o.action = EngineAction::Help; },
     "print this usage and end"},
    {"--version", "", nullptr, false, [](EngineOptions& o, std::string) { o.action = EngineAction::Version; },
     "print the engine's version and end"},
    {"--verbose", "-v", nullptr, false, [](EngineOptions& o, std::string) { o.verbose = true; },
     "write the end line also after a normal end"},
    {"--check", "", nullptr, false, [](EngineOptions& o, std::string) { o.check = true; },
     "compile the script with its includes, run nothing, list the likely mistakes"},
    {"--lsp", "", nullptr, false,
     [](EngineOptions& o, std::string) { o.action = EngineAction::LanguageServer; },
     "serve an editor: the Language Server Protocol on standard input and output"},
    {"--dap", "", nullptr, false,
     [](EngineOptions& o, std::string) { o.action = EngineAction::DebugAdapter; },
     "debug scripts from an editor: the Debug Adapter Protocol on standard input and output"},
    {"", "-e", "TEXT", true,
     [](EngineOptions& o, std::string value) {
         o.source = ScriptSource::Text;
         o.text = std::move(value);
     },
     "run TEXT as the script"},
};

// A row's missing name is an empty string, which an empty word would equal; the caller prevents
// that by stopping at words shorter than two characters. Names match only in full, so -vh finds
// nothing.
const OptionEntry* FindOption(std::string_view word) {
    for (const OptionEntry& entry : kOptions)
        if (word == entry.longName || word == entry.shortName) return &entry;
    return nullptr;
}

}  // namespace

EngineOptions ParseEngineOptions(const std::vector<std::string>& given, bool stdinIsScript) {
    EngineOptions options;
    size_t i = 0;
    bool scriptChosen = false;
    while (i < given.size() && !scriptChosen) {
        const std::string& word = given[i];
        // scriptChosen stays false here, so -- -x names the file -x, and a bare -- still falls
        // back to standard input or NoScript.
        if (word == "--") {
            ++i;
            break;
        }
        if (word == "-") {
            options.source = ScriptSource::StandardInput;
            scriptChosen = true;
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;
        const OptionEntry* entry = FindOption(word);
        if (!entry) {
            // Replaces the action of an earlier option: --help --bogus is a usage error.
            options.action = EngineAction::UsageError;
            options.error = "unknown option '" + word + "'";
            return options;
        }
        ++i;
        std::string value;
        if (entry->valueName) {
            if (i == given.size()) {
                options.action = EngineAction::UsageError;
                options.error = "option '" + word + "' needs " + entry->valueName;
                return options;
            }
            // Taken whatever it looks like: -e --help makes --help the script text.
            value = given[i++];
        }
        entry->apply(options, std::move(value));
        scriptChosen = entry->endsOptions;
    }
    if (options.action != EngineAction::Run) return options;
    if (!scriptChosen) {
        if (i < given.size())
            options.source = ScriptSource::File;
        else if (stdinIsScript)
            options.source = ScriptSource::StandardInput;
        else
            options.action = EngineAction::NoScript;
    }
    // For a file, i still stands at its path, which so becomes the first entry; - and -e TEXT have
    // already been stepped over.
    options.scriptArgs.assign(given.begin() + static_cast<std::ptrdiff_t>(i), given.end());
    return options;
}

std::string UsageText(const std::string& program) {
    std::string text =
        "usage: " + program + " [options] [script [arguments...]]\n" +
        "Runs a Pelk script: a file, a gizmo, or - (standard input; also the default when\n"
        "standard input is a pipe or a file). Without a script, opens the debugger on a display.\n"
        "options:\n";
    for (const OptionEntry& entry : kOptions) {
        std::string names(entry.shortName);
        if (!entry.longName.empty()) names += (names.empty() ? "" : ", ") + std::string(entry.longName);
        if (entry.valueName) names += std::string(" ") + entry.valueName;
        // Pads the names to 20 columns: "-h, --help" has 10 characters and gets 10 spaces. Longer
        // names still get one space before the help.
        text +=
            "  " + names + std::string(names.size() < 20 ? 20 - names.size() : 1, ' ') + entry.help + "\n";
    }
    text += "  --" + std::string(18, ' ') + "end of the options: the next word is the script\n";
    return text;
}

}  // namespace pelk
