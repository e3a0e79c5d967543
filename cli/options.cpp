// options.cpp -- the archiver's command line, its help and its version
#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kq.h"

#ifndef KQ_CLI_BUILD
// Turns the argument vector into one Options record and prints the help and version texts.
// ParseArguments walks the arguments once and hands those with a leading dash to ParseLong or
// ParseShort, which fill the record through SetFlag, TakeValue and TakeThreads and may step the
// shared index past a value they took. Plain arguments become the command, then the archive, then
// the operands. Only when the whole line has been read does Check judge how the parts fit
// together, so options may stand before or after the command they belong to. Help and version
// requests end the walk at once and skip Check.
#define KQ_CLI_BUILD "unknown build"
#endif

namespace kq::cli {

namespace {

// ParseArguments looks a one-character argument up here, and the same letter is then kept as the
// verb. A new command needs its letter here and its rules in Check.
constexpr const char kVerbs[] = "altxd";

// Command lines can show up in process listings and shell histories. Both parsers give this fixed
// text, which does not repeat what was typed.
constexpr const char kPasswordRefused[] =
    "a password is never taken from the command line: use -p to be asked, or "
    "--password-file FILE";

// Sets the flag of one short option letter; false for an unknown letter.
bool SetFlag(char letter, Options &options) {
    // Flags are only switched on, so repeating one changes nothing. A contradiction such as -y
    // with -n is accepted here and left to Check. The letters h, o, x and T are absent because
    // ParseShort handles them before it calls this function.
    switch (letter) {
        case 'r':
            options.recurse = true;
            return true;
        case 'j':
            options.junkPaths = true;
            return true;
        case 'L':
            options.followLinks = true;
            return true;
        case 'y':
            options.yesToAll = true;
            return true;
        case 'n':
            options.noToAll = true;
            return true;
        case 'p':
            options.askPassword = true;
            return true;
        case 'q':
            options.quiet = true;
            return true;
        case 'v':
            options.verbose = true;
            return true;
        case 'u':
            options.update = true;
            return true;
        case '0':
            options.store = true;
            return true;
        default:
            return false;
    }
}

// The value of -T: 1 to KQ_MAX_THREADS, or 0 for one per processor.
bool TakeThreads(const std::string &value, Options &options, std::string &error) {
    // The limit of three characters keeps the number at 999 or less, so atoi cannot overflow. A
    // sign, a blank or a suffix fails the digit test: "08" is read as 8, while "+4", "4x" and
    // "0004" are refused.
    bool digits = !value.empty() && value.size() <= 3 &&
                  value.find_first_not_of("0123456789") == std::string::npos;
    // The -1 stands for malformed text, so one range test below covers both bad syntax and a
    // number that is too large, with the same message.
    int count = digits ? std::atoi(value.c_str()) : -1;
    if (count < 0 || count > KQ_MAX_THREADS) {
        error = "-T takes a number of threads from 0 to " + std::to_string(KQ_MAX_THREADS);
        return false;
    }
    options.threads = count;
    return true;
}

// A long option with its value either after '=' or in the next argument.
bool TakeValue(const std::string &argument, const char *name, int &index, int argc, char **argv,
               std::string &value, std::string &error, bool &matched) {
    // Two results come back: matched tells whether the argument is this option at all, and the
    // return value is false only when it is but its value is missing. Callers must test the return
    // value first and matched second.
    std::size_t length = std::strlen(name);
    matched = false;
    if (argument.compare(0, length, name) != 0) return true;
    if (argument.size() == length) {
        matched = true;
        // The option was the last argument. An empty next argument would still count as a value,
        // so callers that need some text test for that themselves.
        if (index + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return false;
        }
        // The caller's index moves too, so that ParseArguments does not read the value again as an
        // operand. The next argument is taken whatever it looks like, even with a leading dash.
        value = argv[++index];
        return true;
    }
    // A longer word that merely begins with the name is not this option. For --output the length
    // is 8: "--output=out" has '=' at position 8 and gives "out" from position 9, while
    // "--outputs" goes on to the later tests.
    if (argument[length] != '=') return true;
    matched = true;
    value = argument.substr(length + 1);
    return true;
}

// Tries the options that take a value first, then the plain flags, and returns at the first that
// fits. kRun means the argument was consumed and the walk can go on, not that the command line is
// complete.
Parsed ParseLong(const std::string &argument, int &index, int argc, char **argv, Options &options,
                 std::string &error) {
    if (argument == "--help") return Parsed::kHelp;
    if (argument == "--version") return Parsed::kVersion;
    bool matched = false;
    if (!TakeValue(argument, "--password-file", index, argc, argv, options.passwordFile, error,
                   matched))
        return Parsed::kError;
    if (matched) {
        if (options.passwordFile.empty()) {
            error = "--password-file needs a file name";
            return Parsed::kError;
        }
        return Parsed::kRun;
    }
    if (!TakeValue(argument, "--output", index, argc, argv, options.outputDirectory, error,
                   matched))
        return Parsed::kError;
    if (matched) return Parsed::kRun;
    std::string threads;
    if (!TakeValue(argument, "--threads", index, argc, argv, threads, error, matched))
        return Parsed::kError;
    // The text goes through the same check as the value of -T, so a bad --threads value gets the
    // message that names -T.
    if (matched) return TakeThreads(threads, options, error) ? Parsed::kRun : Parsed::kError;
    std::string exclude;
    if (!TakeValue(argument, "--exclude", index, argc, argv, exclude, error, matched))
        return Parsed::kError;
    if (matched) {
        if (exclude.empty()) {
            error = "--exclude needs a pattern";
            return Parsed::kError;
        }
        options.excludes.push_back(exclude);
        return Parsed::kRun;
    }
    if (argument == "--json") {
        options.json = true;
        return Parsed::kRun;
    }
    // This must come after the test for --password-file, which shares these ten characters. It
    // catches "--password", "--password=abc" and "--passwordabc" alike, and keeps them from the
    // last error below, which would print the argument in full.
    if (argument.compare(0, 10, "--password") == 0) {
        error = kPasswordRefused;
        return Parsed::kError;
    }
    // Each long name maps to its short letter, so both spellings go through SetFlag and cannot
    // drift apart. Names are compared whole; abbreviations are not accepted.
    const char *flags[][2] = {{"--recurse", "r"}, {"--junk-paths", "j"}, {"--follow-links", "L"},
                              {"--yes", "y"},     {"--no", "n"},         {"--quiet", "q"},
                              {"--verbose", "v"}, {"--update", "u"},     {"--store", "0"}};
    for (const auto &flag : flags) {
        if (argument == flag[0]) {
            // The result can be ignored because every letter in the table is one that SetFlag
            // knows. A new row needs a matching case there.
            SetFlag(flag[1][0], options);
            return Parsed::kRun;
        }
    }
    error = "unknown option " + argument;
    return Parsed::kError;
}

// A bundle of short options such as -rv; -o takes the rest or the next
// argument as its value.
Parsed ParseShort(const std::string &argument, int &index, int argc, char **argv, Options &options,
                  std::string &error) {
    // Starts at 1 to pass over the dash. Letters without a value are applied one by one, while o,
    // x and T end the bundle because the rest of it is their value: -rvoout sets -r and -v and
    // then the directory "out".
    for (std::size_t i = 1; i < argument.size(); ++i) {
        char letter = argument[i];
        if (letter == 'h') return Parsed::kHelp;
        if (letter == 'o') {
            if (i + 1 < argument.size()) {
                options.outputDirectory = argument.substr(i + 1);
            } else if (index + 1 < argc) {
                options.outputDirectory = argv[++index];
            } else {
                error = "-o needs a directory";
                return Parsed::kError;
            }
            return Parsed::kRun;
        }
        if (letter == 'x') {
            std::string pattern;
            if (i + 1 < argument.size()) {
                pattern = argument.substr(i + 1);
            } else if (index + 1 < argc) {
                pattern = argv[++index];
            } else {
                error = "-x needs a pattern";
                return Parsed::kError;
            }
            // An empty pattern can only come from the next argument, as in -x '', because text
            // taken from the bundle has at least one character.
            if (pattern.empty()) {
                error = "-x needs a pattern";
                return Parsed::kError;
            }
            options.excludes.push_back(pattern);
            return Parsed::kRun;
        }
        if (letter == 'T') {
            std::string value;
            if (i + 1 < argument.size()) {
                value = argument.substr(i + 1);
            } else if (index + 1 < argc) {
                value = argv[++index];
            }
            // With nothing after -T the value is still empty, which TakeThreads refuses, so a
            // missing number and a bad one share a message.
            return TakeThreads(value, options, error) ? Parsed::kRun : Parsed::kError;
        }
        // Only a p directly after the dash is treated this way, so -pv is refused as well, while
        // -vp sets both flags.
        if (letter == 'p' && i + 1 < argument.size() && i == 1) {
            // -pSECRET: refused before it is looked at any further.
            error = kPasswordRefused;
            return Parsed::kError;
        }
        if (!SetFlag(letter, options)) {
            error = std::string("unknown option -") + letter;
            return Parsed::kError;
        }
    }
    return Parsed::kRun;
}

// Tests what depends on several options at once, in a fixed order, and reports only the first
// conflict. The command is checked first because the later rules compare against it.
Parsed Check(Options &options, std::string &error) {
    if (options.verb == 0) {
        error = "no command given";
        return Parsed::kError;
    }
    if (options.archive.empty()) {
        error = "no archive named";
        return Parsed::kError;
    }
    if (options.yesToAll && options.noToAll) {
        error = "-y and -n exclude each other";
        return Parsed::kError;
    }
    if (options.askPassword && !options.passwordFile.empty()) {
        error = "-p and --password-file exclude each other";
        return Parsed::kError;
    }
    // Adding and deleting must be told what to act on. For l, t and x an empty list is allowed and
    // means all members, so deleting everything takes an explicit pattern.
    bool needsOperands = options.verb == 'a' || options.verb == 'd';
    if (needsOperands && options.operands.empty()) {
        error = options.verb == 'a' ? "nothing to add" : "no member pattern given";
        return Parsed::kError;
    }
    // One test serves both flags. When both were given with another command, the message names -u.
    if ((options.update || options.store) && options.verb != 'a') {
        error = std::string(options.update ? "-u" : "-0") + " is for a only";
        return Parsed::kError;
    }
    if (options.json && options.verb != 'l') {
        error = "--json is for l only";
        return Parsed::kError;
    }
    if (!options.outputDirectory.empty() && options.verb != 'x') {
        error = "-o is for x only";
        return Parsed::kError;
    }
    return Parsed::kRun;
}

}  // namespace

// For "kq a -u backup.arq src" the verb becomes 'a', update is set, the archive is "backup.arq"
// and the operands hold "src". On any result but kRun the record may be only partly filled,
// because earlier arguments were already stored.
Parsed ParseArguments(int argc, char **argv, Options &options, std::string &error) {
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        // After the first "--" every argument is plain, which is how a file whose name begins with
        // a dash can be named. A second "--" is then an ordinary name.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" has size 1 and is treated as a plain argument.
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            Parsed parsed = argument[1] == '-'
                                ? ParseLong(argument, index, argc, argv, options, error)
                                : ParseShort(argument, index, argc, argv, options, error);
            // Help, version and errors stop at the argument that caused them, so the first one on
            // the line decides: a bad option before --help still gives an error.
            if (parsed != Parsed::kRun) return parsed;
            continue;
        }
        if (options.verb == 0) {
            // The size is tested first so that argument[0] is a real character. An empty string
            // would offer strchr the terminating zero, which it finds in any string.
            if (argument.size() != 1 || std::strchr(kVerbs, argument[0]) == nullptr) {
                error = "unknown command '" + argument + "'";
                return Parsed::kError;
            }
            options.verb = argument[0];
        } else if (options.archive.empty()) {
            options.archive = argument;
        } else {
            options.operands.push_back(argument);
        }
    }
    return Check(options, error);
}

// Written straight to standard output rather than through Say, so -q does not silence it. The text
// is kept by hand: a change to an option, a command letter or an exit code has to be repeated
// here.
void PrintHelp() {
    std::fputs(
        "usage: kq COMMAND [OPTIONS] ARCHIVE [NAMES...]\n"
        "\n"
        "Commands:\n"
        "  a ARCHIVE PATH...       add files, or replace the members of their names; a\n"
        "                          directory adds its whole tree under relative paths\n"
        "  l ARCHIVE [PATTERN...]  list the members (those matching, with patterns)\n"
        "  t ARCHIVE [PATTERN...]  test the members against their CRC\n"
        "  x ARCHIVE [PATTERN...]  extract (all members without a pattern), keeping paths\n"
        "  d ARCHIVE PATTERN...    delete members\n"
        "ARCHIVE gets the extension .arq when it has none (a dot in a directory part\n"
        "counts; .hidden has none).\n"
        "\n"
        "Options:\n"
        "  -r, --recurse         a: search subdirectories for patterns, keep their paths\n"
        "  -L, --follow-links    a: follow links to directories met in a tree\n"
        "  -u, --update          a: add only files that are new or newer than their\n"
        "                        member; every other member is kept as it is\n"
        "  -0, --store           a: store without compressing\n"
        "  -x PATTERN, --exclude PATTERN\n"
        "                        leave out the files (a) or members (l t x d) that\n"
        "                        PATTERN matches, by its stored name; repeatable\n"
        "  --json                l: one JSON object a line per member (see kq(1))\n"
        "  -o DIR, --output DIR  x: extract into DIR\n"
        "  -j, --junk-paths      x: drop the stored directories\n"
        "  -y, --yes             x: replace existing files without asking\n"
        "  -n, --no              x: never replace existing files\n"
        "  -p                    ask for the password (twice when adding), without echo\n"
        "  --password-file FILE  read the password from the first line of FILE\n"
        "  -q, --quiet           no progress and no summary\n"
        "  -v, --verbose         name each member as it is processed\n"
        "  -T N, --threads N     a, x: compress or decode on N threads (default 0: one per\n"
        "                        processor; 1: on the calling thread alone); the archive\n"
        "                        and the files are the same\n"
        "  -h, --help            this text\n"
        "  --version             the versions of kq and of its library\n"
        "\n"
        "Patterns follow the shell's rules: * is any run of characters (*.gz matches\n"
        "x.tar.gz), ? one character, [a-c] and [!a-c] sets, [*] a * itself; / or \\\n"
        "separate directories. A pattern with a directory part selects by the\n"
        "member's whole stored path; one without matches the file-name part\n"
        "anywhere, so a literal name takes every member it names. -j changes where\n"
        "files go, not which members match. Case counts where file names do.\n"
        "Files and directories named keep their relative paths. A pattern is\n"
        "searched below its directory only with -r; without -r its files are stored\n"
        "under their bare names. Links to directories met in a tree are followed\n"
        "only with -L; FIFOs, sockets and devices are never opened.\n"
        "\n"
        "Every entry named or met in a tree is stored or named on standard error\n"
        "with the system's reason, every member asked for is extracted or named;\n"
        "the summary counts only what was done, and a failed run prints none. A\n"
        "failed a on a new archive leaves no archive behind; x goes on past a\n"
        "damaged member; t checks a given password.\n"
        "\n"
        "Listing: Ratio is the packed size as a percentage of the size; CRC-32 is the\n"
        "checksum of the stored (packed, enciphered) bytes, not of the file; * marks an\n"
        "enciphered member. --json prints name, name_hex (only for a name that is not\n"
        "UTF-8), size, packed, method, method_code, time (ISO 8601 UTC), crc and\n"
        "enciphered; a byte that is not UTF-8 stands in the name as \\udcXX, which\n"
        "Python's surrogateescape turns back into the byte.\n"
        "\n"
        "Examples:\n"
        "  kq a -u backup.arq src      add only what is new or changed since\n"
        "  kq a backup.arq . -x '*.o' -x 'build/*'\n"
        "  kq a -0 media.arq photos    store, do not compress\n"
        "  kq l backup.arq '*.h'       list only the headers\n"
        "  kq l --json backup.arq      for scripts\n"
        "\n"
        "On a terminal x asks before replacing a file: [y]es, [n]o, [a]ll, n[e]ver,\n"
        "[q]uit. Without a terminal, and without -y or -n, existing files are kept\n"
        "and reported.\n"
        "\n"
        "Exit codes: 0 success; 1 something met in a tree was left out, or a file\n"
        "changed while read or was not replaced; 2 a named file or a requested\n"
        "member could not be handled (missing, unreadable, damaged, a wrong\n"
        "password, a destination that cannot be written, a pattern that matched\n"
        "nothing); 7 command-line error; 8 not enough memory;\n"
        "255 stopped by the user (Ctrl-C leaves the archive as it was).\n",
        stdout);
}

// The build text is set by a macro that the build may define; the fallback at the top of the file
// keeps this line compiling without it. It must be a C string to suit %s.
void PrintVersion() {
    std::printf("kq %s (library %d.%d, %s)\n", KQ_VERSION_STRING, KQ_VERSION_MAJOR,
                KQ_VERSION_MINOR, KQ_CLI_BUILD);
}

}  // namespace kq::cli
