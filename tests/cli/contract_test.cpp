// contract_test.cpp -- the archiver's one contract, verb by verb: every entry asked for is
// stored or named on standard error with the system's reason, every member asked for is
// extracted or named, the exit code says which, and a summary counts only what was done
#include "cli_support.h"

#include <sys/stat.h>

namespace {

using namespace kq_cli_test;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Hands the test's tree to nobody, so that kq run unprivileged may write in
// it; the modes of the entries decide what it may read.
void GiveToNobody(const fs::path &root) {
    if (geteuid() != 0) return;
    std::string command = "chown -hR nobody:nogroup '" + root.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// A tree of odd entries, each left out with its reason, beside the files
// that are stored.  Run as a normal user: as root every file is readable.
TEST_F(Cli, AddNamesEveryEntryOfATreeItLeavesOut) {
    if (!RunsUnprivileged()) GTEST_SKIP() << "runs as root without setpriv to drop privileges";
    WriteFile(root / "src/a.txt", "a\n");
    WriteFile(root / "src/sub/b.txt", "b\n");
    WriteFile(root / "src/a/b", "the real a/b\n");
    WriteFile(root / "src/a\\b", "a backslash b\n");
    WriteFile(root / "src/secret.txt", "secret\n");
    WriteFile(root / "src/closed/c.txt", "closed\n");
    WriteFile(root / ("src/" + std::string(251, 'n')), "a long name\n");
    std::string deep = "src";
    for (int i = 0; i < 5; ++i)
        deep += "/" + std::string(60, 'd');
    WriteFile(root / deep / "deep.txt", "deep\n");
    fs::create_directories(root / "src/empty");
    ASSERT_EQ(mkfifo((root / "src/fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root / "src/zero");
    fs::create_directory_symlink("sub", root / "src/dirlink");
    fs::create_symlink("nowhere", root / "src/dangling");
    fs::create_symlink("loop2", root / "src/loop1");
    fs::create_symlink("loop1", root / "src/loop2");
    fs::create_directory_symlink("..", root / "src/sub/up");
    fs::create_symlink("a.txt", root / "src/filelink");
    GiveToNobody(root);
    fs::permissions(root / "src/secret.txt", fs::perms::none);
    fs::permissions(root / "src/closed", fs::perms::none);

    struct Row {
        const char *entry;
        const char *reason;  // on standard error, after "kq: <entry>: "
    };
    const Row leftOut[] = {
        {"src/fifo", "not a regular file"},
        {"src/zero", "not a regular file"},
        {"src/dirlink", "symbolic link to a directory: not followed (-L follows it)"},
        {"src/sub/up", "symbolic link to a directory: not followed"},
        {"src/dangling", "cannot be followed (No such file or directory)"},
        {"src/loop1", "cannot be followed (Too many levels of symbolic links)"},
        {"src/a\\b", "the name holds a '\\'"},
        {"src/secret.txt", "Permission denied: not added"},
        {"src/closed", "Permission denied: its entries are not added"},
        {"src/empty", "empty directory: not stored"},
        {"src/nnnnnnnnnn", "its stored name would be longer than 254 bytes"},
        {"src/dddddddddd", "path too long"},
    };
    auto started = std::chrono::steady_clock::now();
    Result added = RunKq(root, {"a", "t.arq", "src"}, "", true);
    // A FIFO or a device is never opened: the run does not wait on them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(added.exit, 1) << added.err;
    for (const Row &row : leftOut) {
        SCOPED_TRACE(row.entry);
        std::size_t line = added.err.find(std::string("kq: ") + row.entry);
        ASSERT_NE(line, std::string::npos) << added.err;
        EXPECT_TRUE(Contains(added.err.substr(line, added.err.find('\n', line) - line), row.reason))
            << added.err;
    }
    EXPECT_TRUE(Contains(added.out, "added 4 files to t.arq; 1 empty directory not stored"))
        << added.out;
    EXPECT_EQ(Members(root, "t.arq"),
              (Names{"src/a.txt", "src/a/b", "src/filelink", "src/sub/b.txt"}));
    // Each file stored keeps its own contents under its own name.
    ASSERT_EQ(RunKq(root, {"x", "t.arq", "-o", "out", "src/a/b"}).exit, 0);
    EXPECT_EQ(ReadFile(root / "out/src/a/b"), "the real a/b\n");

    // -L follows links to directories and stops at a loop.
    Result followed = RunKq(root, {"a", "-L", "l.arq", "src"}, "", true);
    EXPECT_EQ(followed.exit, 1) << followed.err;
    EXPECT_TRUE(Contains(followed.err, "kq: src/sub/up: symbolic link loop")) << followed.err;
    EXPECT_TRUE(Contains(followed.err, "kq: src/dirlink/up: symbolic link loop")) << followed.err;
    EXPECT_EQ(Members(root, "l.arq"), (Names{"src/a.txt", "src/a/b", "src/dirlink/b.txt",
                                             "src/filelink", "src/sub/b.txt"}));
    EXPECT_TRUE(WorkFiles(root).empty());
}

// Names given on the command line that cannot be added: exit 2, the
// system's reason, no success summary, and no new archive left behind.
TEST_F(Cli, AddFailsForEachNamedEntryItCannotStore) {
    if (!RunsUnprivileged()) GTEST_SKIP() << "runs as root without setpriv to drop privileges";
    WriteFile(root / "a.txt", "a\n");
    WriteFile(root / "secret.txt", "secret\n");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
    fs::create_directories(root / "empty");
    GiveToNobody(root);
    fs::permissions(root / "secret.txt", fs::perms::none);
    struct Row {
        Args names;
        const char *error;
        int exit;
    };
    const Row rows[] = {
        {{"missing.txt"}, "kq: missing.txt: No such file or directory", 2},
        {{"secret.txt"}, "kq: secret.txt: Permission denied", 2},
        {{"fifo"}, "kq: fifo: not a regular file", 2},
        {{"nosuch*.txt"}, "kq: nosuch*.txt: no file found", 2},
        {{"a.txt", "missing.txt"}, "kq: missing.txt: No such file or directory", 2},
        {{"empty"}, "kq: empty: empty directory: not stored", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.names[0]);
        Args args = {"a", "new.arq"};
        args.insert(args.end(), row.names.begin(), row.names.end());
        Result result = RunKq(root, args, "", true);
        EXPECT_EQ(result.exit, row.exit);
        EXPECT_TRUE(Contains(result.err, row.error)) << result.err;
        if (row.exit == 2) {
            EXPECT_FALSE(Contains(result.out, "added")) << result.out;
        }
        EXPECT_FALSE(fs::exists(root / "new.arq"));
    }
    // An existing archive keeps what was added, and says so on stderr.
    ASSERT_EQ(RunKq(root, {"a", "old.arq", "a.txt"}).exit, 0);
    WriteFile(root / "b.txt", "b\n");
    GiveToNobody(root);
    Result partly = RunKq(root, {"a", "old.arq", "b.txt", "missing.txt"}, "", true);
    EXPECT_EQ(partly.exit, 2);
    EXPECT_TRUE(Contains(partly.err, "kq: old.arq: 1 file added, but not all")) << partly.err;
    EXPECT_EQ(Members(root, "old.arq"), (Names{"a.txt", "b.txt"}));
}

// A file cut short while it is read is stored as far as it was read, and
// named: never a member of an in-between length passed off as the file.
TEST_F(Cli, AFileThatChangesWhileReadIsNamed) {
    WriteFile(root / "big.txt", TextOfSize(32u << 20, 5));
    pid_t child = fork();
    if (child == 0) {
        int out = open((root / "kq.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        // One thread: the work file then grows while the file is read.
        // Workers read a file whole before they compress it, and its member
        // reaches the work file only once it is made.
        ExecKq(root, {"a", "-T1", "t.arq", "big.txt"});
    }
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        for (const auto &entry : fs::directory_iterator(root)) {
            std::string name = entry.path().filename().string();
            std::error_code error;
            if (name.rfind("KQ", 0) == 0 && fs::file_size(entry.path(), error) > (64u << 10))
                started = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::resize_file(root / "big.txt", 1000);
    int status = 0;
    waitpid(child, &status, 0);
    std::string err = ReadFile(root / "kq.err");
    if (!started) GTEST_SKIP() << "the addition ended before the file could be cut";
    EXPECT_NE(ExitOf(status), 0) << err;
    EXPECT_TRUE(Contains(err, "big.txt: changed while being read") || Contains(err, "truncated"))
        << err;
}

// Each row: the members of an archive, a command, what it extracts or
// deletes.  A literal name takes every member it names; -j changes where
// files go, not which members match; case counts where file names do;
// patterns follow the shell's rules.
TEST_F(Cli, MembersAreSelectedAsTheShellWould) {
    struct Row {
        Names members;
        Args command;  // after "x t.arq -o out" or "d t.arq"
        char verb;
        Names selected;  // files under out/, or the members gone
    };
    const Row rows[] = {
        {{"a/x.txt", "b/x.txt", "y.txt"}, {"x.txt"}, 'x', {"a/x.txt", "b/x.txt"}},
        {{"a/x.txt", "b/x.txt", "y.txt"}, {"x.txt"}, 'd', {"a/x.txt", "b/x.txt"}},
        {{"notes/deep.txt", "top.txt"}, {"-j", "deep.txt"}, 'x', {"deep.txt"}},
        {{"notes/deep.txt", "top.txt"}, {"-j", "notes/*"}, 'x', {"deep.txt"}},
        {{"c/f", "c/F"}, {"c/f"}, 'x', {"c/f"}},
        {{"c/f", "c/F"}, {"c/F"}, 'd', {"c/F"}},
        {{"x.tar.gz", "y.gz", "z.txt"}, {"*.gz"}, 'x', {"x.tar.gz", "y.gz"}},
        {{"banana", "ba", "b"}, {"*a"}, 'x', {"ba", "banana"}},
        {{"README", "a.b"}, {"*.*"}, 'x', {"a.b"}},
        {{"s/a1", "s/b2", "t/a3"}, {"s/[a-b]?"}, 'x', {"s/a1", "s/b2"}},
        {{"s/a1", "s/b2", "t/a3"}, {"[!s]/*"}, 'x', {"t/a3"}},
        {{"lit[1].txt", "lit1.txt"}, {"lit[[]1].txt"}, 'x', {"lit[1].txt"}},
    };
    for (const Row &row : rows) {
        std::string line = std::string(1, row.verb);
        for (const auto &arg : row.command)
            line += " " + arg;
        SCOPED_TRACE(line);
        fs::remove_all(root / "in");
        fs::remove_all(root / "out");
        fs::remove(root / "t.arq");
        Args add = {"a", "../t.arq"};
        for (const std::string &member : row.members) {
            WriteFile(root / "in" / member, member);
            add.push_back(member);
        }
        ASSERT_EQ(RunKq(root / "in", add).exit, 0);
        Args args = {std::string(1, row.verb), "t.arq"};
        if (row.verb == 'x') args.insert(args.end(), {"-o", "out"});
        args.insert(args.end(), row.command.begin(), row.command.end());
        Result result = RunKq(root, args);
        EXPECT_EQ(result.exit, 0) << result.err;
        Names got;
        if (row.verb == 'x') {
            for (const auto &entry : fs::recursive_directory_iterator(root / "out")) {
                if (!entry.is_regular_file()) continue;
                got.push_back(fs::relative(entry.path(), root / "out").string());
                EXPECT_TRUE(ReadFile(entry.path()).ends_with(got.back()))
                    << "each file holds its own member";
            }
        } else {
            Names left = Members(root, "t.arq");
            for (const std::string &member : row.members)
                if (std::find(left.begin(), left.end(), member) == left.end())
                    got.push_back(member);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, row.selected);
    }
}

// Destinations that cannot be written fail with the reason and exit 2;
// the summary counts only files written.
TEST_F(Cli, ExtractionNamesEveryDestinationItCannotWrite) {
    if (!RunsUnprivileged()) GTEST_SKIP() << "runs as root without setpriv to drop privileges";
    WriteFile(root / "src/a.txt", "a\n");
    WriteFile(root / "src/sub/b.txt", "b\n");
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "src"}).exit, 0);
    WriteFile(root / "file", "a file\n");
    fs::create_directories(root / "readonly");
    WriteFile(root / "blocked/src/sub", "a file where a directory goes\n");
    GiveToNobody(root);
    fs::permissions(root / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    struct Row {
        const char *destination;
        const char *error;
        const char *summary;  // on standard error
    };
    const Row rows[] = {
        {"file", "kq: file: Not a directory: nothing extracted", ""},
        {"file/below", "kq: file/below: Not a directory: nothing extracted", ""},
        {"readonly", "kq: readonly: Permission denied: nothing extracted", ""},
        {"/proc", "kq: /proc: ", ""},
        {"blocked", "kq: blocked/src/sub/b.txt: blocked/src/sub: Not a directory: not extracted",
         "kq: t.arq: extracted 1 file, not all"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.destination);
        Result result = RunKq(root, {"x", "-y", "t.arq", "-o", row.destination}, "", true);
        EXPECT_EQ(result.exit, 2);
        EXPECT_TRUE(Contains(result.err, row.error)) << result.err;
        EXPECT_TRUE(Contains(result.err, row.summary)) << result.err;
        EXPECT_FALSE(Contains(result.out, "extracted")) << result.out;
    }
    EXPECT_EQ(ReadFile(root / "blocked/src/a.txt"), "a\n");
    EXPECT_TRUE(WorkFiles(root).empty());
}

// One damaged member of many: it is named, every other member is still
// extracted, and the count says how many files were written.
TEST_F(Cli, ExtractionGoesOnPastADamagedMember) {
    for (int i = 0; i < 40; ++i)
        WriteFile(root / "in" / ("f" + std::to_string(100 + i) + ".txt"), TextOfSize(3000, i));
    ASSERT_EQ(RunKq(root / "in", {"a", "../t.arq", "."}).exit, 0);
    std::string bytes = ReadFile(root / "t.arq");
    std::size_t at = bytes.find("f120.txt");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 300] ^= 0x10;
    WriteFile(root / "t.arq", bytes);
    Result result = RunKq(root, {"x", "t.arq", "-o", "out"});
    EXPECT_EQ(result.exit, 2);
    EXPECT_TRUE(Contains(result.err, "out/f120.txt: damaged data")) << result.err;
    EXPECT_TRUE(Contains(result.err, "kq: t.arq: extracted 39 files, not all")) << result.err;
    std::size_t written = 0;
    for (int i = 0; i < 40; ++i) {
        std::string name = "f" + std::to_string(100 + i) + ".txt";
        if (i == 20) {
            EXPECT_FALSE(fs::exists(root / "out" / name));
            continue;
        }
        EXPECT_EQ(ReadFile(root / "out" / name), ReadFile(root / "in" / name)) << name;
        ++written;
    }
    EXPECT_EQ(written, 39u);
    EXPECT_TRUE(WorkFiles(root).empty());
}

TEST_F(Cli, TestChecksThePassword) {
    WriteFile(root / "one.txt", TextOfSize(4000, 7));
    WriteFile(root / "two.txt", "two\n");
    WriteFile(root / "right", "right\n");
    WriteFile(root / "wrong", "wrong\n");
    ASSERT_EQ(RunKq(root, {"a", "--password-file", "right", "enc.arq", "one.txt", "two.txt"}).exit,
              0);
    struct Row {
        Args options;
        int exit;
        const char *shown;
    };
    const Row rows[] = {
        {{"--password-file", "right"}, 0, "enc.arq: 2 members OK"},
        {{}, 0, "enc.arq: 2 members OK"},  // without a password, the CRC is what can be tested
        {{"--password-file", "wrong"}, 2, "kq: one.txt: wrong password"},
    };
    for (const Row &row : rows) {
        Args args = {"t"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back("enc.arq");
        Result result = RunKq(root, args);
        EXPECT_EQ(result.exit, row.exit) << result.err;
        EXPECT_TRUE(Contains(result.out + result.err, row.shown)) << result.out << result.err;
        if (row.exit != 0) {
            EXPECT_FALSE(Contains(result.out, "OK"));
        }
    }
}

// The name kq prints and opens is the one the library opens, from the table
// the Python package is tested with too.
TEST_F(Cli, TheArchiveNameIsTheLibrarysOwn) {
    std::istringstream table(ReadFile(fs::path(KQ_FIXTURES) / "archive_names.txt"));
    std::string line;
    WriteFile(root / "f.txt", "f\n");
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::string given = line.substr(0, line.find('\t'));
        std::string opened = line.substr(line.find('\t') + 1);
        if (given.find(':') != std::string::npos) continue;  // drives exist on Windows only
        SCOPED_TRACE(given);
        ++rows;
        fs::path directory = fs::path(opened).parent_path();
        if (!directory.empty()) fs::create_directories(root / directory);
        Result added = RunKq(root, {"a", given, "f.txt"});
        EXPECT_EQ(added.exit, 0) << added.err;
        EXPECT_TRUE(Contains(added.out, "added 1 file to " + opened + "\n")) << added.out;
        EXPECT_TRUE(fs::exists(root / opened));
        EXPECT_EQ(Members(root, given), Names{"f.txt"});
        EXPECT_EQ(RunKq(root, {"t", given}).exit, 0);
    }
    EXPECT_GE(rows, 8);
}

}  // namespace
