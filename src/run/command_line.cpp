#include "run/command_line.h"

#include <cctype>
#include <utility>

#include "os/file.h"

namespace tally {

namespace {

// Changes only a to z; other bytes, including those of UTF-8 names, stay as they are whatever the
// locale.
std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// An argument as an error line shows it: control bytes would act on the
// terminal that shows the line.
std::string printable(std::string_view arg) {
    std::string text;
    for (char c : arg) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return text;
}

std::string quoted(std::string_view arg) {
    return "\"" + printable(arg) + "\"";
}

// Starts from a fresh CommandLine, so drive mappings gathered before the error are dropped.
CommandLine bad(std::string error) {
    CommandLine command;
    command.kind = CommandKind::BAD;
    command.error = std::move(error);
    return command;
}

// The options this program takes, for a refusal that names them.
constexpr std::string_view kOptions = "--drive X=DIR, --check, --help or --version";

CommandLine unknown_option(std::string_view arg) {
    return bad("unknown option " + quoted(arg) + "; the options are " + std::string(kOptions) +
               ", and -- before a name that begins with '-'");
}

// What the second plain argument may ask for. A nightly job with a typo
// in its switch must fail, not run in LOCAL mode and adjust nobody.
enum class Switch { NONE, ADJUST, UNDO, CHECK };

Switch second_switch(const std::string& arg) {
    const std::string upper = ascii_upper(arg);
    if (upper == "/ADJUST" || arg == "--adjust") return Switch::ADJUST;
    if (upper == "/UNDO" || arg == "--undo") return Switch::UNDO;
    if (upper == "/CHECK" || arg == "--check") return Switch::CHECK;
    return Switch::NONE;
}

// The mode asked for, and by which argument.
struct Chosen {
    Switch mode = Switch::NONE;
    std::string by;
};

// Two ways of asking for one thing are one; two different things are
// refused, as the program cannot tell which was meant.
bool settle_switch(Chosen& chosen, Switch asked, const std::string& arg, CommandLine& command) {
    if (chosen.mode != Switch::NONE && chosen.mode != asked) {
        command = bad(quoted(chosen.by) + " and " + quoted(arg) + " ask for different modes; give one");
        return false;
    }
    chosen = {asked, arg};
    return true;
}

// A --drive argument, refused where a '"' cannot be in a folder's name.
bool take_drive(std::string mapping, CommandLine& command) {
    std::string refusal = os::kQuotesInNames ? std::string() : drive_quote_refusal(mapping);
    if (!refusal.empty()) {
        command = bad(std::move(refusal));
        return false;
    }
    command.drive_mappings.push_back(std::move(mapping));
    return true;
}

// One option before "--" at args[next]; next moves past it (and past its
// value). False when the command line is refused, with command set so.
bool take_option(const std::vector<std::string>& args, std::size_t& next, CommandLine& command, Chosen& chosen) {
    constexpr std::string_view kDriveIs = "--drive=";
    const std::string& arg = args[next++];
    if (arg == "-h" || arg == "--help") {
        command.kind = CommandKind::HELP;
    } else if (arg == "-V" || arg == "--version") {
        command.kind = CommandKind::VERSION;
    } else if (arg == "--drive") {
        if (next == args.size()) {
            command = bad("--drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c");
            return false;
        }
        // Its value must look like one here: a value without "X=" is most
        // likely the configuration's name, taken as a folder.
        const std::string& value = args[next++];
        if (value.find('"') == std::string::npos &&
            (value.size() < 2 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0])))) {
            command = bad("--drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c, not " +
                          quoted(value));
            return false;
        }
        return take_drive(value, command);
    } else if (arg.compare(0, kDriveIs.size(), kDriveIs) == 0) {
        return take_drive(arg.substr(kDriveIs.size()), command);
    } else if (second_switch(arg) != Switch::NONE && arg[0] == '-') {
        return settle_switch(chosen, second_switch(arg), arg, command);
    } else {
        command = unknown_option(arg);
        return false;
    }
    return true;
}

bool is_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

}  // namespace

std::string drive_quote_refusal(std::string_view mapping) {
    const std::size_t quote = mapping.find('"');
    if (quote == std::string_view::npos) return {};
    std::string_view rest = mapping.substr(quote + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string text = "--drive " + quoted(mapping);
    text += rest.empty() ? " ends in a quote: the \\ before the closing quote kept the quote in the argument"
                         : " holds a quote: the \\ before the closing quote kept the quote in the argument and "
                           "joined the rest of the line to it";
    // What was meant: the argument up to the quote, its last \ gone with
    // the quote. A drive's root needs its \, and then no quotes.
    std::string meant = printable(mapping.substr(0, quote));
    const bool drive_and_folder = meant.size() >= 3 && meant[1] == '=';
    if (!drive_and_folder) return text + "; write the folder without its last \\";
    if (meant.size() == 4 && meant[3] == ':')
        return text + "; write the drive's root without quotes (--drive " + meant + "\\)";
    if (meant.find_first_of(" \t") != std::string::npos) meant = "\"" + meant + "\"";
    return text + "; write the folder without its last \\ (--drive " + meant + ")";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine command;
    if (args.empty()) return command;
    Chosen chosen;
    std::vector<std::string> plain;
    // Options stand anywhere before "--", as GNU tools take them; "--" ends
    // them, so a configuration whose name begins with '-' can still be named.
    std::size_t next = 0;
    while (next < args.size()) {
        if (args[next] == "--") {
            ++next;
            break;
        }
        if (!is_option(args[next])) {
            plain.push_back(args[next++]);
            continue;
        }
        if (!take_option(args, next, command, chosen)) return command;
        // --help and --version answer at once, whatever follows them.
        if (command.kind == CommandKind::HELP || command.kind == CommandKind::VERSION) return command;
    }
    plain.insert(plain.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    if (plain.empty()) return bad("the ratio configuration's name is missing");
    command.config_path = plain[0];
    if (plain.size() > 1) {
        const Switch asked = second_switch(plain[1]);
        if (asked == Switch::NONE)
            return bad("unknown argument " + quoted(plain[1]) + " after the configuration; expected /ADJUST, /UNDO or /CHECK");
        if (!settle_switch(chosen, asked, plain[1], command)) return command;
    }
    // The third and later plain arguments mean nothing, as on the board.
    for (std::size_t i = 2; i < plain.size(); ++i)
        command.ignored.push_back("ignoring extra argument " + quoted(plain[i]));
    command.kind = chosen.mode == Switch::CHECK ? CommandKind::CHECK : CommandKind::RUN;
    command.undo = chosen.mode == Switch::UNDO;
    if (chosen.mode == Switch::ADJUST || chosen.mode == Switch::UNDO) command.mode = RunMode::ADJUST;
    return command;
}

std::string usage_text() {
    // The board's own words.
    std::string text;
    for (std::string_view line : {"You need to pass at least 1 command line switch for LOCAL mode:",
                                  "    TALLYMAN.EXE ConfigName",
                                  "To Adjust security levels pass 2 command line switchs:",
                                  "    TALLYMAN.EXE ConfigName /ADJUST",
                                  "Be sure your CONFIG file is setup properly.  Run in LOCAL mode to make sure!"}) {
        text += line;
        text += "\n\n";
    }
    return text;
}

std::string_view help_text() {
    return "Usage: tallyman [OPTION]... CONFIG [/ADJUST | /UNDO | /CHECK]\n"
           "\n"
           "Judges every caller of a PCBoard users file against the ratio rules in the\n"
           "ratio configuration CONFIG.\n"
           "  tallyman CONFIG            LOCAL mode: show and report the moves; the users\n"
           "                             file is not changed\n"
           "  tallyman CONFIG /ADJUST    ADJUST mode: also write the changed levels back\n"
           "                             (--adjust does the same), and keep each move in\n"
           "                             the journal beside the users file (USERS.TLJ)\n"
           "  tallyman CONFIG /UNDO      put back the levels of the last ADJUST run, from\n"
           "                             its journal, where nobody has changed them since\n"
           "                             (--undo does the same)\n"
           "  tallyman CONFIG /CHECK     read both configurations and walk the users file\n"
           "                             reading only; print the rules, their notes and\n"
           "                             what each would move; write nothing (--check\n"
           "                             does the same)\n"
           "\n"
           "Options, anywhere before --:\n"
           "  --drive X=FOLDER  DOS drive X: is the host folder FOLDER; paths on X: are\n"
           "                    looked up below FOLDER only. Without it, the drive of the\n"
           "                    board configuration (line 1 of CONFIG) is found from\n"
           "                    CONFIG's real folder upward; other drives need --drive.\n"
           "  -h, --help        this text\n"
           "  -V, --version     the version and the licence\n"
           "  --check           the same as /CHECK\n"
           "  --                ends the options: what follows is CONFIG and its switch,\n"
           "                    even if they begin with '-'\n"
           "A third and later argument is ignored, with a note on standard error.\n"
           "\n"
           "Examples:\n"
           "  DOSBox, with \"mount c ~/dosbox/c\" in its configuration:\n"
           "    tallyman --drive C=$HOME/dosbox/c $HOME/dosbox/c/PCB/TALLY.CFG /ADJUST\n"
           "  DOSEMU, whose drive C: is ~/.dosemu/drive_c:\n"
           "    tallyman --drive C=$HOME/.dosemu/drive_c $HOME/.dosemu/drive_c/PCB/TALLY.CFG\n"
           "\n"
           "Exit status: 0 done; 1 a file could not be opened, read or written;\n"
           "2 a wrong command line; 3 done, but a note on CONFIG changed a value\n"
           "(a number with text after it or out of range, an unknown kind, missing\n"
           "lines; /CHECK: CONFIG has notes); 128+N stopped by signal N. 1 and 128+N\n"
           "win over 3.\n"
           "The manual: man tallyman.\n";
}

// The name and version alone on the first line, which scripts read; then
// the notice that LICENSE carries, in the usual GNU form.
std::string version_text() {
    // The leading std::string makes each + join strings; two character pointers cannot be added.
    return std::string("tallyman ") + TALLY_VERSION +
           "\n"
           "Copyright (c) 2026 Tally developers\n"
           "License: MIT <https://opensource.org/licenses/MIT>\n"
           "This is free software: you may change and share it. There is NO WARRANTY.\n";
}

RunRequest run_request(const CommandLine& command) {
    RunRequest request;
    request.config_path = command.config_path;
    request.mode = command.mode;
    request.undo = command.undo;
    request.check = command.kind == CommandKind::CHECK;
    request.drive_mappings = command.drive_mappings;
    return request;
}

}  // namespace tally
