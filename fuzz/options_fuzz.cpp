// options_fuzz.cpp -- the archiver's argument parsing on arbitrary argument lists
//
// Input: the arguments after the program name, separated by NUL bytes.  An
// accepted command line must be one the archiver can run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> arguments{"kq"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    // Exact-size, separately allocated strings, so that a read past an
    // argument's end or past argv's end is caught.
    std::vector<std::vector<char>> storage;
    for (const std::string &argument : arguments)
        storage.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
    std::vector<char *> argv;
    for (auto &argument : storage)
        argv.push_back(argument.data());
    const int argc = static_cast<int>(argv.size());
    argv.shrink_to_fit();

    kq::cli::Options options;
    std::string error;
    kq::cli::Parsed parsed = kq::cli::ParseArguments(argc, argv.data(), options, error);
    if (parsed == kq::cli::Parsed::kError && error.empty()) std::abort();
    if (parsed == kq::cli::Parsed::kRun) {
        if (std::strchr("altxd", options.verb) == nullptr || options.verb == 0) std::abort();
        if (options.archive.empty()) std::abort();
        if (options.yesToAll && options.noToAll) std::abort();
    }
    return 0;
}
