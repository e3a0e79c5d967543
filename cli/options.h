// options.h -- the archiver's command line
#ifndef KQ_CLI_OPTIONS_H
#define KQ_CLI_OPTIONS_H

#include <string>
#include <vector>

namespace kq::cli {

struct Options {
    char verb = 0;  // a, l, t, x, d
    std::string archive;
    std::vector<std::string> operands;  // paths to add, or member patterns
    std::string outputDirectory;        // x -o
    std::string passwordFile;           // --password-file
    bool askPassword = false;           // -p
    bool recurse = false;               // -r
    bool junkPaths = false;             // -j
    bool followLinks = false;           // -L
    bool yesToAll = false;              // -y
    bool noToAll = false;               // -n
    bool quiet = false;                 // -q
    bool verbose = false;               // -v
    int threads = 0;  // -T N: workers compressing additions (0: one per processor)
};

enum class Parsed { kRun, kHelp, kVersion, kError };

// Reads argv into options; on kError, error holds the reason.
Parsed ParseArguments(int argc, char **argv, Options &options, std::string &error);

void PrintHelp();
void PrintVersion();

}  // namespace kq::cli

#endif
