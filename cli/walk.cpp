// walk.cpp -- what an addition will store: the archiver's own walk of the names it is given,
// which names every entry that the library would pass over, and why
#include "cli/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include "cli/messages.h"
#include "cli/terminal.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kq::cli {

namespace fs = std::filesystem;

namespace {

// The limits of the library's finder and member headers.
constexpr std::size_t kMaxDirectoryPart = 253;  // a directory's path with its separator
constexpr std::size_t kMaxFoundPath = 255;      // a file's path as the finder returns it
constexpr std::size_t kMaxFullPath = 268;       // a full path the library can make
constexpr std::size_t kMaxStoredName = 254;     // a member header's name

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr bool kFoldCase = true;
bool IsSeparator(char c) {
    return c == '\\';
}
#else
constexpr char kSeparator = '/';
constexpr bool kFoldCase = false;
// '\' separates here too, so NamePartStart("a\b") is 2 even on POSIX; Entry turns away names that
// hold one.
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}
#endif

// Folds ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters stay as they
// are.
char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both separators become '\' before a comparison, so a pattern written with either one matches a
// stored name, which uses '/'.
char GlobChar(char c, bool foldCase) {
    if (c == '/') return '\\';
    return foldCase ? Fold(c) : c;
}

// Tests c against a set whose '[' lies just before p. On success end points past the ']'; when the
// set is not closed, end is left untouched, which is how GlobElement tells that case from a plain
// mismatch. The whole set is read even after a hit, because end is needed to go on.
bool GlobSet(const char *p, char c, bool foldCase, const char *&end) {
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    // Compared as unsigned bytes, so that a range reaching beyond 0x7f keeps its order where char
    // is signed.
    auto u = [foldCase](char x) { return static_cast<unsigned char>(GlobChar(x, foldCase)); };
    unsigned char wanted = u(c);
    bool found = false;
    while (*p != ']') {
        if (*p == '\0') return false;
        // "a-c" accepts 'b', since a <= b <= c, and takes three characters. A '-' just before the
        // ']' is no range: "[a-]" accepts 'a' or '-'.
        if (p[1] == '-' && p[2] != '\0' && p[2] != ']') {
            found = found || (u(p[0]) <= wanted && wanted <= u(p[2]));
            p += 3;
        } else {
            found = found || u(*p) == wanted;
            ++p;
        }
    }
    end = p + 1;
    return found != negated;
}

// Matches one character of a name against one element of a pattern: '?', a set or a literal. The
// caller moves on to next only when the result is true. At the end of the pattern the answer is
// false, which sends MatchGlob back to its last '*'.
bool GlobElement(const char *p, char c, bool foldCase, const char *&next) {
    if (*p == '\0') return false;
    if (*p == '?') {
        next = p + 1;
        return true;
    }
    if (*p == '[') {
        const char *end = nullptr;
        bool accepted = GlobSet(p + 1, c, foldCase, end);
        // Without a closing ']' the '[' falls through and is compared as an ordinary character.
        if (end != nullptr) {
            next = end;
            return accepted;
        }
    }
    next = p + 1;
    return GlobChar(*p, foldCase) == GlobChar(c, foldCase);
}

bool HasWildcard(const std::string &text) {
    return text.find_first_of("*?[") != std::string::npos;
}

// Index of the first character after the last separator: 4 for "src/a.c", 0 for "a.c". For "src/"
// it is the length, so the name part is empty.
std::size_t NamePartStart(const std::string &path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i])) start = i + 1;
    return start;
}

// Looks at the last part of the path alone: k and q in either case, five digits, then ".$$$", as
// in kq00123.$$$, which makes 11 characters.
bool IsWorkFileName(const std::string &path) {
    std::string name = path.substr(NamePartStart(path));
    if (name.size() != 11 || Fold(name[0]) != 'k' || Fold(name[1]) != 'q') return false;
    for (int i = 2; i < 7; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.compare(7, 4, ".$$$") == 0;
}

// The full path as the library makes it: lexical, "." and ".." resolved,
// no final separator.
std::string FullPath(const std::string &path) {
    std::error_code error;
    fs::path full = fs::absolute(path.empty() ? fs::path(".") : FsPath(path), error);
    std::string text = FsString(full.lexically_normal());
    while (text.size() > 1 && IsSeparator(text.back()))
        text.pop_back();
    return text;
}

// Empty when the directory cannot be read or is too long; MakeBase then keeps the file's own
// directory as the base.
std::string CurrentDirectory() {
    std::error_code error;
    std::string current = FsString(fs::current_path(error));
    // The library keeps at most kMaxDirectoryPart characters of it.
    return current.size() > kMaxDirectoryPart ? std::string() : current;
}

// Leading "." and ".." components and separators are never stored.
std::string StoredNameStart(const std::string &name) {
    std::size_t at = 0;
    for (;;) {
        if (at < name.size() && IsSeparator(name[at])) {
            ++at;
            continue;
        }
        // Takes one or two dots as a component only when a separator or the end follows.
        // "../../a/b" becomes "a/b" and ".." becomes empty, while ".profile" and "..." stay whole.
        // A ".." further inside, as in "a/../b", is not touched.
        std::size_t dots = 0;
        while (dots < 2 && at + dots < name.size() && name[at + dots] == '.')
            ++dots;
        if (dots == 0 || (at + dots < name.size() && !IsSeparator(name[at + dots]))) break;
        at += dots;
    }
    return name.substr(at);
}

// Compares the first count bytes, ignoring ASCII case on every host, whatever kFoldCase says; a
// string shorter than count does not match.
bool EqualNoCaseN(const std::string &a, const std::string &b, std::size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// 0 when path opens for reading, else the system's error number.  Opened
// without waiting, so that a FIFO swapped in for the file found cannot hold
// the walk.
int OpenError(const std::string &path) {
#if defined(_WIN32)
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return errno;
    std::fclose(file);
#else
    // O_NOCTTY keeps a terminal device opened here from becoming the process's controlling
    // terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    ::close(fd);
#endif
    return 0;
}

std::string SystemText(std::errc code) {
    return std::make_error_code(code).message();
}

// code is an errno value, hence the generic category.
std::string ErrnoText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// One request while it is planned, with the base the library will cut from
// the full paths of its files.
struct Planned {
    AddRequest request;
    // Whether stored names keep directories: StoredName uses the last part of the path alone when
    // this is false.
    bool subdirectories = true;
    // Set at the first file even if no base came of it, so a later file cannot set a different
    // one.
    bool baseTried = false;
    bool hasBase = false;
    // Leading part of a full path that is cut off to give the stored name; meaningful only when
    // hasBase is true.
    std::string base;
};

// Turns operands into add requests. Operand sorts each one into a single file, a tree (Tree) or a
// wildcard search (Pattern). Trees and searches go through Walk, which lists a directory and gives
// its names to Entry; Entry passes files to TakeFile, collects subdirectories for Walk to enter,
// and hands links to directories to Follow. TakeFile applies the last checks and records the file
// in the current Planned, which Finish moves into the plan. Problems are reported where they are
// found, and the walk goes on with the next entry.
class Walker {
  public:
    // options and plan are held by reference and must outlive the walker. The archive's path is
    // made full once, for TakeFile to compare with each file's.
    Walker(const WalkOptions &options, AddPlan &plan)
        : options_(options), plan_(plan), archive_(FullPath(options.archive)) {}

    void Operand(std::string path);

  private:
    using Report = void (*)(const std::string &, const std::string &);

    void Tree(const std::string &directory);
    void Pattern(const std::string &pattern);
    void Walk(const std::string &directory, Planned &planned, const std::string *glob,
              std::set<std::string> &chain);
    void TakeFile(const std::string &path, Planned &planned, Report report);
    void Entry(const std::string &path, const std::string &name, Planned &planned,
               const std::string *glob, std::set<std::string> &chain,
               std::vector<std::string> &subdirectories);
    void Follow(const std::string &link, const std::string *glob, std::set<std::string> &chain);
    void MakeBase(const std::string &path, Planned &planned);
    std::string StoredName(const std::string &path, const Planned &planned) const;
    bool Excluded(const std::string &stored) const;
    void Finish(Planned &planned, bool subdirectories);

    const WalkOptions &options_;
    AddPlan &plan_;
    std::string archive_;
};

// Derives the base from the first file of a request. With /home/u as the current directory,
// /home/u/src/a.c first gives "/home/u/src/", which is then cut back to "/home/u". A file outside
// the current directory leaves its own directory as the base.
void Walker::MakeBase(const std::string &path, Planned &planned) {
    planned.baseTried = true;
    std::string full = FullPath(path);
    // baseTried is already set, so the request goes on without a base and StoredName falls back to
    // the path as found.
    if (full.size() > kMaxFullPath) return;
    std::string base = full.substr(0, NamePartStart(full));
    std::string current = CurrentDirectory();
    if (!current.empty() && base.compare(0, current.size(), current) == 0)
        base.resize(current.size());
    planned.base = base;
    planned.hasBase = true;
}

// With base "/home/u", the full path /home/u/src/a.c leaves "/src/a.c"; StoredNameStart drops the
// leading separator and the result is "src/a.c". Without a usable base the path itself is trimmed
// the same way. The result may be empty or too long, which TakeFile checks.
std::string Walker::StoredName(const std::string &path, const Planned &planned) const {
    std::string source = path.substr(NamePartStart(path));
    if (planned.subdirectories) {
        source = path;
        std::string full = FullPath(path);
        if (full.size() <= kMaxFullPath && planned.hasBase &&
            EqualNoCaseN(full, planned.base, planned.base.size()))
            source = full.substr(planned.base.size());
    }
    std::string stored = StoredNameStart(source);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    return stored;
}

// Patterns are tried on the stored name, not on the path on disk. An empty or overlong name is not
// excluded here, so TakeFile still reports it.
bool Walker::Excluded(const std::string &stored) const {
    if (options_.excludes == nullptr || stored.empty() || stored.size() > kMaxStoredName)
        return false;
    return AnyPatternMatches(*options_.excludes, stored);
}

// A regular file (or a link to one) that the library's finder will return.
void Walker::TakeFile(const std::string &path, Planned &planned, Report report) {
    std::error_code error;
    // Both sides come from FullPath, so different spellings of the path, such as "./x" and "x",
    // compare equal. This is a note, whichever report the caller passed.
    if (!archive_.empty() && FullPath(path) == archive_) {
        PathNote(path, "the archive itself: not added");
        return;
    }
    if (IsWorkFileName(path)) {
        report(path, "named as a work file of a kq run: not added");
        return;
    }
    if (path.size() > kMaxFoundPath) {
        report(path, "path too long (kq finds files by paths of at most 255 bytes): not added");
        return;
    }
    // The first file the finder returns sets the base, opened or not.
    if (!planned.baseTried) MakeBase(path, planned);
    std::string stored = StoredName(path, planned);
    // Left out as asked, before anything about it is reported (the run
    // counts it); a name no header can hold is never offered to the
    // exclusions.
    if (Excluded(stored)) return;
    // Tried now, so that an unreadable file is named with the system's reason and stays out of the
    // file list and the byte total.
    if (int refused = OpenError(path); refused != 0) {
        report(path, ErrnoText(refused) + ": not added");
        return;
    }
    if (stored.empty()) {
        report(path, "no name is left to store it under: not added");
        return;
    }
    if (stored.size() > kMaxStoredName) {
        report(path, "its stored name would be longer than 254 bytes: not added");
        return;
    }
    FileToAdd add;
    add.path = path;
    add.stored = stored;
    add.size = fs::file_size(FsPath(path), error);
    // file_size returns the largest possible value on failure, which would wreck the total in
    // plan_.bytes.
    if (error) add.size = 0;
    add.time = fs::last_write_time(FsPath(path), error);
    plan_.bytes += add.size;
    planned.request.files.push_back(add);
}

// Walks the directory behind a link under the link's own path, so its files are stored below the
// link's name. Its request is finished while the outer one is still being filled, and so lands in
// the plan before it.
void Walker::Follow(const std::string &link, const std::string *glob,
                    std::set<std::string> &chain) {
    std::error_code error;
    std::string target = FsString(fs::canonical(FsPath(link), error));
    if (error) {
        PathWarning(link,
                    "symbolic link that cannot be followed (" + error.message() + "): not added");
        return;
    }
    // chain holds the real paths of the directories entered on the way down, and canonical has
    // resolved the link completely, so a hit means the link leads back up.
    if (chain.count(target) != 0) {
        PathWarning(link,
                    "symbolic link loop (it leads back to a directory above it): not followed");
        return;
    }
    // The library does not enter links on its own way down: the linked tree
    // is an add request of its own.
    Planned planned;
    planned.request.pattern = link + kSeparator + (glob != nullptr ? *glob : "*");
    chain.insert(target);
    Walk(link + kSeparator, planned, glob, chain);
    // Taken out again, so that a second link to the same directory elsewhere is followed as well
    // and not mistaken for a loop.
    chain.erase(target);
    if (!planned.request.files.empty()) Finish(planned, true);
}

// Decides what becomes of one directory entry. Order matters: the name test comes first because
// several reports are made only for names that match, and the entry's own type is read without
// following links, so that a link can be told from its target.
void Walker::Entry(const std::string &path, const std::string &name, Planned &planned,
                   const std::string *glob, std::set<std::string> &chain,
                   std::vector<std::string> &subdirectories) {
    bool matches = glob == nullptr || MatchGlob(glob->c_str(), name.c_str(), kFoldCase);
#if !defined(_WIN32)
    if (name.find('\\') != std::string::npos) {
        if (matches)
            PathWarning(path,
                        "the name holds a '\\', which an archive takes for a directory separator: "
                        "not added");
        return;
    }
#endif
    std::error_code error;
    fs::file_status own = fs::symlink_status(FsPath(path), error);
    if (error) {
        if (matches) PathWarning(path, error.message() + ": not added");
        return;
    }
    if (own.type() == fs::file_type::directory) {
        // Collected whether or not the name matches, since files below it may; Walk decides
        // whether to enter.
        subdirectories.push_back(path);
        return;
    }
    // What -x leaves out is not reported either (a file is counted where it
    // is taken).
    if (own.type() != fs::file_type::regular && Excluded(StoredName(path, planned))) return;
    // Below a link to a directory, a search with -r could find more.
    bool searched = glob != nullptr && options_.recurse;
    // A link whose name does not match is kept so far because its target may be a directory to
    // search.
    if (!matches && !(searched && own.type() == fs::file_type::symlink)) return;
    fs::file_status target = own;
    if (own.type() == fs::file_type::symlink) {
        target = fs::status(FsPath(path), error);
        if (error) {
            PathWarning(
                path, "symbolic link that cannot be followed (" + error.message() + "): not added");
            return;
        }
        if (target.type() == fs::file_type::directory) {
            // Without -r a search does not enter directories, so a link to one is passed over
            // silently, as a real directory is.
            if (glob != nullptr && !options_.recurse) return;
            if (options_.followLinks) {
                Follow(path, glob, chain);
            } else {
                PathWarning(path, std::string("symbolic link to a directory: not ") +
                                      (glob != nullptr ? "searched" : "followed") +
                                      " (-L follows it)");
            }
            return;
        }
    }
    // Drops the links that were kept only for their target and turned out not to lead to a
    // directory.
    if (!matches) return;
    if (target.type() != fs::file_type::regular) {
        PathWarning(path, "not a regular file (a FIFO, socket or device): not added");
        return;
    }
    // Files met on a walk give warnings; Operand passes PathFailure for a file named outright.
    TakeFile(path, planned, &PathWarning);
}

// Walks directory (empty: the current one; else ending in a separator) in
// the library's order: its files by name, then each subdirectory and
// everything below it.  With glob, only names it matches count.
void Walker::Walk(const std::string &directory, Planned &planned, const std::string *glob,
                  std::set<std::string> &chain) {
    // The path without its final separator, for messages: "src/" is shown as "src".
    std::string shown = directory.empty() ? "." : directory.substr(0, directory.size() - 1);
    std::vector<std::string> names;
    std::error_code error = ListDirectory(directory, names);
    if (error) {
        // Names gathered before a listing error are still walked, and the wording follows from
        // whether there are any.
        PathWarning(shown, error.message() + ": " +
                               (names.empty() ? "its entries are not added"
                                              : "some of its entries may not be added"));
    }
    // A search is left out here: finding nothing in one directory says nothing about the tree.
    if (!error && names.empty() && glob == nullptr) {
        plan_.emptyDirectories.push_back(shown);
        return;
    }
    // ListDirectory gives names in no order; sorting by bytes makes the plan the same on every
    // run, with 'Z' before 'a'.
    std::sort(names.begin(), names.end());
    std::vector<std::string> subdirectories;
    for (const std::string &name : names)
        Entry(directory + name, name, planned, glob, chain, subdirectories);
    // A search without -r ends at its own directory. A tree, which has no glob, goes down whatever
    // recurse says.
    if (!options_.recurse && glob != nullptr) return;
    for (const std::string &path : subdirectories) {
        // The 1 is for the separator added before the search: a path of 252 bytes still fits, one
        // of 253 does not.
        if (path.size() + 1 > kMaxDirectoryPart) {
            PathWarning(path,
                        "path too long (kq searches directories by paths of at most 253 "
                        "bytes): its files are not added");
            continue;
        }
        std::string real = FsString(fs::canonical(FsPath(path), error));
        // In the chain while everything below is walked, so that Follow recognises a link back to
        // this directory.
        chain.insert(real);
        Walk(path + kSeparator, planned, glob, chain);
        chain.erase(real);
    }
}

// Moves the request into the recursive or the plain list; planned.request must not be used
// afterwards.
void Walker::Finish(Planned &planned, bool subdirectories) {
    (subdirectories ? plan_.recursive : plan_.plain).push_back(std::move(planned.request));
}

void Walker::Tree(const std::string &directory) {
    if (directory.size() + 1 > kMaxDirectoryPart) {
        PathFailure(directory,
                    "path too long (kq searches directories by paths of at most 253 "
                    "bytes): not added");
        return;
    }
    Planned planned;
    std::string prefix = directory.empty() ? "" : directory + kSeparator;
    planned.request.pattern = prefix + "*";
    std::set<std::string> chain;
    std::error_code error;
    // The starting directory goes in first, so that a link further down to the top counts as a
    // loop.
    chain.insert(FsString(fs::canonical(FsPath(directory.empty() ? "." : directory), error)));
    Walk(prefix, planned, nullptr, chain);
    Finish(planned, true);
}

// A wildcard pattern: searched in its directory, and below with -r.
void Walker::Pattern(const std::string &pattern) {
    std::size_t start = NamePartStart(pattern);
    std::string directory = pattern.substr(0, start);
    std::string glob = pattern.substr(start);
    if (HasWildcard(directory)) {
        PathFailure(pattern, "wildcards may only stand in the last part of a path");
        return;
    }
    Planned planned;
    planned.subdirectories = options_.recurse;
    planned.request.pattern = pattern;
    std::set<std::string> chain;
    std::error_code error;
    chain.insert(FsString(fs::canonical(FsPath(directory.empty() ? "." : directory), error)));
    Walk(directory, planned, &glob, chain);
    if (planned.request.files.empty()) {
        PathFailure(pattern, "no file found");
        return;
    }
    Finish(planned, options_.recurse);
}

// Handles one name from the command line. What exists under exactly that name is taken as it is,
// even with wildcard characters in it; only a name that does not exist is tried as a pattern.
// Trouble with the operand itself is a failure rather than a warning.
void Walker::Operand(std::string path) {
    // The size test leaves a lone "/" alone, so the root does not turn into the empty path, which
    // means the current directory.
    while (path.size() > 1 && IsSeparator(path.back()))
        path.pop_back();
    while (path.size() > 2 && path[0] == '.' && IsSeparator(path[1]))
        path.erase(0, 2);
    // Walk and Tree read the empty path as the current directory, and the paths found then carry
    // no "./" in front.
    if (path == ".") path.clear();
    std::error_code error;
    fs::file_status own = fs::symlink_status(FsPath(path.empty() ? "." : path), error);
    // Comes before the error test because a missing name may set error as well, and it may still
    // be a pattern.
    if (own.type() == fs::file_type::not_found) {
        if (HasWildcard(path)) {
            Pattern(path);
        } else {
            PathFailure(path, SystemText(std::errc::no_such_file_or_directory));
        }
        return;
    }
    if (error) {
        PathFailure(path, error.message());
        return;
    }
    // A link named on the command line is followed, to a file or a tree.
    fs::file_status target = own;
    if (own.type() == fs::file_type::symlink) {
        target = fs::status(FsPath(path), error);
        if (error) {
            PathFailure(path, "symbolic link that cannot be followed (" + error.message() + ")");
            return;
        }
    }
    if (target.type() == fs::file_type::directory) {
        Tree(path);
        return;
    }
    if (target.type() != fs::file_type::regular) {
        PathFailure(path, "not a regular file (a FIFO, socket or device): not added");
        return;
    }
#if !defined(_WIN32)
    // The library reads a '\\' anywhere in a path as a separator.
    if (path.find('\\') != std::string::npos) {
        PathFailure(path,
                    "the name holds a '\\', which an archive takes for a directory separator");
        return;
    }
#endif
    // A file named keeps its relative path, and is never searched for
    // below: each wildcard character of its name stands for itself.
    Planned planned;
    std::string pattern = path.substr(0, NamePartStart(path));
    for (std::size_t i = NamePartStart(path); i < path.size(); ++i) {
        char c = path[i];
        // "a[1].txt" becomes "a[[]1].txt": the set holds just '[', and a ']' outside a set already
        // stands for itself.
        if (c == '*' || c == '?' || c == '[') {
            pattern += std::string("[") + c + "]";
        } else {
            pattern.push_back(c);
        }
    }
    planned.request.pattern = pattern;
    TakeFile(path, planned, &PathFailure);
    // Filed with the recursive requests, which matches planned.subdirectories being true: the
    // stored name keeps its directories.
    if (!planned.request.files.empty()) Finish(planned, true);
}

}  // namespace

bool MatchGlob(const char *pattern, const char *name, bool foldCase) {
    const char *p = pattern;
    const char *n = name;
    const char *starAt = nullptr;
    const char *starName = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            // A run of stars means the same as one, and at the end of the pattern it accepts
            // whatever is left of the name.
            while (*p == '*')
                ++p;
            if (*p == '\0') return true;
            starAt = p;
            starName = n;
            continue;
        }
        const char *next = nullptr;
        if (GlobElement(p, *n, foldCase, next)) {
            p = next;
            ++n;
        } else if (starAt != nullptr) {
            // Lets the last '*' take one more character and tries again behind it. With "*.c" and
            // "a.c.c" the first ".c" fits but leaves name over, so the star grows until the second
            // one ends the match.
            p = starAt;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, and stars left over can match nothing.
    while (*p == '*')
        ++p;
    return *p == '\0';
}

// A pattern with a separator is matched against the whole stored name, one without against the
// name part: on POSIX "*.c" is tried on "a.c" of "src/a.c". The pattern first loses its leading
// "./" and the like, as stored names do, so "./src/a.c" can match "src/a.c".
bool MemberPatternMatches(const std::string &pattern, const std::string &name) {
    std::string wanted = StoredNameStart(pattern);
    std::size_t start = NamePartStart(wanted);
    if (start > 0) return MatchGlob(wanted.c_str(), name.c_str(), kFoldCase);
    return MatchGlob(wanted.c_str(), name.c_str() + NamePartStart(name), kFoldCase);
}

bool AnyPatternMatches(const std::vector<std::string> &patterns, const std::string &name) {
    for (const std::string &pattern : patterns)
        if (MemberPatternMatches(pattern, name)) return true;
    return false;
}

// Adds to plan without clearing it, taking the operands in the order given.
void PlanAdd(const std::vector<std::string> &operands, const WalkOptions &options, AddPlan &plan) {
    Walker walker(options, plan);
    for (const std::string &operand : operands)
        walker.Operand(operand);
}

// Drops trailing blanks, then adds the extension if the name has none: "backup" becomes
// "backup.arq", while "backup.old" stays.
std::string ArchiveFileName(const std::string &name) {
    std::string file = name;
    while (!file.empty() && file.back() == ' ')
        file.pop_back();
    std::size_t dot = file.rfind('.');
    // A dot that starts a name or follows another dot begins no extension, so ".data" becomes
    // ".data.arq". The test for 0 has to come before file[dot - 1] is read.
    bool hasExtension =
        dot != std::string::npos && dot != 0 && file[dot - 1] != '.' && !IsSeparator(file[dot - 1]);
    return hasExtension ? file : file + ".arq";
}

// Returns the reason a file cannot be created at path, or an empty string when it can. Missing
// directories on the way are really made and are left in place.
std::string WhyNotWritable(const std::string &path) {
    // The first directory on the way that is missing and cannot be made, or
    // that is something else, holds the reason.
    fs::path target = FsPath(path);
    fs::path parent = target.parent_path();
    fs::path partial;
    std::error_code error;
    for (const fs::path &part : parent) {
        partial /= part;
        fs::file_status status = fs::status(partial, error);
        // Tested before error, which may also be set for a missing directory.
        if (status.type() == fs::file_type::not_found) {
            // False without an error means the directory has appeared in the meantime, which is
            // just as good.
            if (!fs::create_directory(partial, error) && error)
                return FsString(partial) + ": " + error.message();
            continue;
        }
        if (error) return FsString(partial) + ": " + error.message();
        if (status.type() != fs::file_type::directory)
            return FsString(partial) + ": " + SystemText(std::errc::not_a_directory);
    }
    std::string reason;
    // A path without a directory part is tried in the current directory.
    if (!DestinationWritable(parent.empty() ? std::string(".") : FsString(parent), reason))
        return reason;
    return {};
}

// Makes the directory if it is missing, then creates and removes a small file in it. reason is set
// only when the result is false.
bool DestinationWritable(const std::string &directory, std::string &reason) {
    std::error_code error;
    fs::file_status status = fs::status(FsPath(directory), error);
    if (status.type() == fs::file_type::not_found) {
        fs::create_directories(FsPath(directory), error);
        if (error) {
            reason = error.message();
            return false;
        }
    } else if (error) {
        reason = error.message();
        return false;
    } else if (status.type() != fs::file_type::directory) {
        reason = SystemText(std::errc::not_a_directory);
        return false;
    }
    // Only making a file tells: permission bits say nothing to a privileged
    // user, nor about a read-only file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path probe = FsPath(directory) / ("kq-probe-" + std::to_string(attempt) + ".tmp");
        // Opening with "wb" would empty an existing file, so a name already taken is passed over
        // for the next number.
        if (fs::exists(probe, error)) continue;
        std::FILE *file = std::fopen(FsString(probe).c_str(), "wb");
        if (file == nullptr) {
            reason = ErrnoText(errno);
            return false;
        }
        std::fclose(file);
        fs::remove(probe, error);
        return true;
    }
    // Reached when all hundred probe names are taken; the answer is then given without a trial
    // file.
    return true;
}

}  // namespace kq::cli
