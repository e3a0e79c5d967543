// main.cpp -- the kq archiver: parses the command line and runs one verb
#include <cstdio>
#include <new>
#include <string>

#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "kq.h"

int main(int argc, char **argv) {
    using namespace kq::cli;
    Options options;
    std::string error;
    switch (ParseArguments(argc, argv, options, error)) {
        case Parsed::kHelp:
            PrintHelp();
            return kExitOk;
        case Parsed::kVersion:
            PrintVersion();
            return kExitOk;
        case Parsed::kError:
            Usage(error);
            return kExitUsage;
        case Parsed::kRun:
            break;
    }
    PrepareTerminal();
    CatchInterrupts();
    kqInit();
    // Every processor by default: the archive is the same whatever the count.
    kqSetThreads(options.threads);
    try {
        RunCommand(options);
    } catch (const std::bad_alloc &) {
        Failure("", "not enough memory");
        Raise(kExitMemory);
    }
    kqCloseArchive();
    kqCleanup();
    return ExitStatus();
}
