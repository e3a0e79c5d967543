// walk.h -- what an addition will store: the archiver's own walk of the names it is given,
// which names every entry that the library would pass over, and why
#ifndef KQ_CLI_WALK_H
#define KQ_CLI_WALK_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kq::cli {

// A file the library is expected to store, as it was when the walk met it.
struct FileToAdd {
    std::string path;    // as the library will find it
    std::string stored;  // the member name the library will give it, with '/'
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
};

// One add request for the library and the files it should store.
struct AddRequest {
    std::string pattern;
    std::vector<FileToAdd> files;
};

struct AddPlan {
    std::vector<AddRequest> recursive;  // run with subdirectories: relative paths
    std::vector<AddRequest> plain;      // wildcard patterns without -r: bare names
    std::vector<std::string> emptyDirectories;
    std::uint64_t bytes = 0;  // known size of what is to be added
};

struct WalkOptions {
    bool recurse = false;      // -r: patterns are searched in subdirectories
    bool followLinks = false;  // -L: links to directories met in a tree are followed
    std::string archive;       // the archive's file name, never added to itself
};

// Sorts the operands into add requests, naming on standard error each entry
// that will not be stored: Failure for a name given on the command line,
// Warning for one met in a tree or through a pattern.
void PlanAdd(const std::vector<std::string> &operands, const WalkOptions &options, AddPlan &plan);

// Shell-style matching as the library's KQ_ARCHIVE_SHELL_PATTERNS does it;
// the walk must take the files the library's finder takes.
bool MatchGlob(const char *pattern, const char *name, bool foldCase);

// The archive file that the library opens for name: trailing blanks go, and
// ".arq" is added when the name has no extension (its last dot is neither
// its first character nor follows a dot or a separator; a dot in a
// directory part counts).
std::string ArchiveFileName(const std::string &name);

// Why path cannot be written as an extraction target, in the operating
// system's words; empty when no reason is found.
std::string WhyNotWritable(const std::string &path);

// Whether files can be made in directory (made first when missing); the
// reason otherwise.
bool DestinationWritable(const std::string &directory, std::string &reason);

}  // namespace kq::cli

#endif
