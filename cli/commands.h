// commands.h -- the archiver's verbs
#ifndef KQ_CLI_COMMANDS_H
#define KQ_CLI_COMMANDS_H

#include "cli/options.h"

namespace kq::cli {

// Carries out the verb of options; the outcome is in ExitStatus().
void RunCommand(const Options &options);

}  // namespace kq::cli

#endif
