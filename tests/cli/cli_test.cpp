// cli_test.cpp -- the kq archiver end to end: verbs, selection, questions on a terminal,
// passwords, damage, Ctrl-C and the progress bar
#include "cli_support.h"

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace kq_cli_test;
namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// One archive through every verb in turn; each row is a command and what
// the archive holds (or what was extracted) afterwards.
TEST_F(Cli, EveryVerbInTurn) {
    // Two members share the file name x.txt, so rows that pick one of them prove that the
    // directory part counts.
    WriteFile(root / "coll/a/x.txt", "a's x\n");
    WriteFile(root / "coll/b/x.txt", "b's x\n");
    WriteFile(root / "top.txt", "top\n");
    WriteFile(root / "notes/deep/readme.md", "read me\n");
    WriteFile(root / "notes/todo.md", "todo\n");
    struct Step {
        Args args;
        int exit;
        Names members;  // after the step; empty: not checked
        const char *output;
    };
    const Step steps[] = {
        {{"a", "t.arq", "coll"}, 0, {"coll/a/x.txt", "coll/b/x.txt"}, "added 2 files"},
        {{"a", "t.arq", "top.txt"}, 0, {"coll/a/x.txt", "coll/b/x.txt", "top.txt"}, ""},
        // A file named keeps its path; without -r a pattern is searched
        // where it points and its files are stored bare.
        {{"a", "t.arq", "notes/deep/readme.md"},
         0,
         {"coll/a/x.txt", "coll/b/x.txt", "notes/deep/readme.md", "top.txt"},
         ""},
        {{"a", "t", "notes/*.md"},
         0,
         {"coll/a/x.txt", "coll/b/x.txt", "notes/deep/readme.md", "todo.md", "top.txt"},
         ""},
        {{"a", "-r", "t", "*.md"},
         0,
         {"coll/a/x.txt", "coll/b/x.txt", "notes/deep/readme.md", "notes/todo.md", "todo.md",
          "top.txt"},
         ""},
        {{"d", "t.arq", "todo.md"},
         0,
         {"coll/a/x.txt", "coll/b/x.txt", "notes/deep/readme.md", "top.txt"},
         "deleted 2 members"},
        // A directory part selects by the whole path, with either separator.
        {{"d", "t.arq", "coll\\a\\x.txt"},
         0,
         {"coll/b/x.txt", "notes/deep/readme.md", "top.txt"},
         "deleted 1 member"},
        {{"d", "t.arq", "nothing*"}, 2, {"coll/b/x.txt", "notes/deep/readme.md", "top.txt"}, ""},
        {{"t", "t.arq"}, 0, {}, "3 members OK"},
        {{"x", "t.arq", "-o", "out", "notes/*"}, 0, {}, "extracted 1 file"},
        {{"x", "t.arq", "-o", "out", "c?ll/[ab]/x.txt"}, 0, {}, "extracted 1 file"},
        {{"x", "-j", "t.arq", "-o", "flat", "*.md"}, 0, {}, "extracted 1 file"},
        {{"x", "t.arq", "-o", "out", "missing.txt"}, 2, {}, ""},
        {{"l", "t.arq"}, 0, {}, "3 members"},
    };
    for (const Step &step : steps) {
        std::string line;
        for (const auto &arg : step.args)
            line += arg + " ";
        // The joined command line is attached to any failure below, since the rows share the same
        // assertions and would otherwise look alike.
        SCOPED_TRACE(line);
        Result result = RunKq(root, step.args);
        EXPECT_EQ(result.exit, step.exit) << result.err;
        // An empty output string is found at position 0 of any text, so rows that leave it empty
        // accept whatever was printed.
        EXPECT_NE(result.out.find(step.output), std::string::npos) << result.out;
        // In this table exit code 2 stands for a pattern that matched nothing, both for d and for
        // x, and the reason has to be on standard error.
        if (step.exit == 2) {
            EXPECT_NE(result.err.find("no member matches"), std::string::npos);
        }
        if (!step.members.empty()) {
            // The check starts a second kq to list the archive, so it sees what is on disk and not
            // what the first run claimed.
            EXPECT_EQ(Members(root, "t.arq"), step.members);
        }
    }
    // These files were extracted by the x rows above: two under out with their paths, and one
    // under flat, where -j dropped notes/deep. top.txt matched none of the patterns used with out,
    // so it must be missing there.
    EXPECT_EQ(ReadFile(root / "out/notes/deep/readme.md"), "read me\n");
    EXPECT_EQ(ReadFile(root / "out/coll/b/x.txt"), "b's x\n");
    EXPECT_EQ(ReadFile(root / "flat/readme.md"), "read me\n");
    EXPECT_FALSE(fs::exists(root / "out/top.txt"));

    // Replacing keeps one member of the name, with the new contents.
    WriteFile(root / "top.txt", "a longer top line\n");
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "top.txt"}).exit, 0);
    // Members returns a vector and keeps duplicates, so a second top.txt left beside the new one
    // would make this comparison fail.
    EXPECT_EQ(Members(root, "t.arq"), (Names{"coll/b/x.txt", "notes/deep/readme.md", "top.txt"}));
    // Extraction goes to a directory not used before, so the text read back can come from this run
    // alone.
    ASSERT_EQ(RunKq(root, {"x", "-y", "t.arq", "top.txt", "-o", "again"}).exit, 0);
    EXPECT_EQ(ReadFile(root / "again/top.txt"), "a longer top line\n");
    EXPECT_TRUE(WorkFiles(root).empty());
}

// Bad command lines share one exit code, 7, and one form of complaint: a single line on standard
// error that repeats no password given as an argument.
TEST_F(Cli, CommandLineErrorsExitWithSeven) {
    // The first case is kq with no arguments at all. The others cover an unknown verb, missing
    // operands, -y together with -n, an unknown option, passwords written on the command line and
    // -o without its value.
    const Args cases[] = {{},
                          {"z", "t.arq"},
                          {"a"},
                          {"a", "t.arq"},
                          {"d", "t.arq"},
                          {"x", "-y", "-n", "t.arq"},
                          {"l", "--frobnicate", "t.arq"},
                          {"x", "-psecret", "t.arq"},
                          {"x", "--password=secret", "t.arq"},
                          {"x", "t.arq", "-o"}};
    for (const Args &args : cases) {
        Result result = RunKq(root, args);
        // The empty case has no args[0] to print, hence the guard in the message.
        EXPECT_EQ(result.exit, 7) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
        // Exactly one newline means exactly one line: neither silence nor a page of usage text
        // passes.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    Result help = RunKq(root, {"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("255 stopped by the user"), std::string::npos);
    EXPECT_NE(help.out.find("stored"), std::string::npos);
    Result version = RunKq(root, {"--version"});
    EXPECT_NE(version.out.find("kq 3.1"), std::string::npos);
}

// An archive that is absent and a file that is no archive both end in exit code 2, with the name
// as typed in the message.
TEST_F(Cli, MissingAndForeignArchivesAreFatal) {
    WriteFile(root / "notes.txt", "not an archive at all\n");
    const Args cases[] = {{"l", "none.arq"},
                          {"t", "none"},
                          {"x", "none.arq"},
                          {"d", "none", "*"},
                          {"l", "notes.txt"}};
    for (const Args &args : cases) {
        Result result = RunKq(root, args);
        EXPECT_EQ(result.exit, 2) << args[1];
        // args[1] is the archive argument in each row. Rows that leave out the extension look for
        // "none", which a message naming none.arq also contains.
        EXPECT_NE(result.err.find(args[1]), std::string::npos) << result.err;
    }
    // None of the verbs tried here may create the archive it failed to find.
    EXPECT_FALSE(fs::exists(root / "none.arq"));
}

// Overwrites: typed answers on a terminal, and -y / -n / neither on a pipe.
TEST_F(Cli, ExistingFilesAreReplacedOnlyWhenAllowed) {
    // The archive is made from the "new" texts, and each case then puts the "old" ones on disk, so
    // the content of a file tells whether it was replaced.
    WriteFile(root / "src/one.txt", "new one\n");
    WriteFile(root / "src/two.txt", "new two\n");
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "src"}).exit, 0);
    // RunOnPty searches the screen for this exact text and types one answer for each time it
    // appears, so a change of wording in kq would leave the answers untyped.
    const std::string prompt = "[y]es, [n]o, [a]ll, n[e]ver, [q]uit";
    struct Case {
        const char *name;
        bool onPty;
        Args options;
        std::vector<std::string> answers;
        int exit;
        bool oneReplaced, twoReplaced;
    };
    // Members are asked about in the order one.txt, two.txt. With "x", "y", "y" the first answer
    // is not accepted and one.txt is asked about again, so three answers serve two files. "a" and
    // "e" settle both files with one answer. In the last row nobody can be asked: the files stay
    // as they are and the exit code is 1.
    const Case cases[] = {
        {"yes then no", true, {}, {"y", "n"}, 0, true, false},
        {"no then yes", true, {}, {"n", "y"}, 0, false, true},
        {"a wrong key asks again", true, {}, {"x", "y", "y"}, 0, true, true},
        {"all", true, {}, {"a"}, 0, true, true},
        {"never", true, {}, {"e"}, 0, false, false},
        {"quit", true, {}, {"q"}, 255, false, false},
        {"-y", false, {"-y"}, {}, 0, true, true},
        {"-n", false, {"-n"}, {}, 0, false, false},
        {"no terminal", false, {}, {}, 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are reset for each case, because an earlier case may have replaced them.
        WriteFile(root / "src/one.txt", "old one\n");
        WriteFile(root / "src/two.txt", "old two\n");
        Args args = {"x", "t.arq"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // On a terminal both outputs arrive in result.err and result.out stays empty, which is why
        // the check below prints both.
        Result result = c.onPty ? RunOnPty(root, args, prompt, c.answers) : RunKq(root, args);
        EXPECT_EQ(result.exit, c.exit) << result.err << result.out;
        EXPECT_EQ(ReadFile(root / "src/one.txt"), c.oneReplaced ? "new one\n" : "old one\n");
        EXPECT_EQ(ReadFile(root / "src/two.txt"), c.twoReplaced ? "new two\n" : "old two\n");
        if (c.exit == 1) {
            EXPECT_NE(result.err.find("src/one.txt: exists"), std::string::npos);
        }
        // Holds for refused and abandoned extractions too: a file that was not replaced must leave
        // no temporary one beside it.
        EXPECT_TRUE(WorkFiles(root).empty());
    }
}

// One enciphered archive is opened with the right password, a wrong one and none. The terminal
// prompts are then tested on archives of their own, and no password may show up in the output
// checked for it.
TEST_F(Cli, PasswordsComeFromAFileOrTheTerminalAndAWrongOneIsFatal) {
    WriteFile(root / "secret.txt", TextOfSize(5000, 1));
    WriteFile(root / "right", "open sesame\n");
    WriteFile(root / "wrong", "open barley\n");
    ASSERT_EQ(RunKq(root, {"a", "--password-file", "right", "t.arq", "secret.txt"}).exit, 0);
    Result listed = RunKq(root, {"l", "t.arq"});
    // The listing works without a password. The star before the name marks the enciphered member,
    // and the size shown is that of the plain text, 5000 bytes, written with a thousands
    // separator.
    EXPECT_NE(listed.out.find("* secret.txt"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("5,000"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("sesame"), std::string::npos);

    // This run also covers the "=" form of the option; the other runs pass the file as a separate
    // argument.
    Result wrong = RunKq(root, {"x", "--password-file=wrong", "t.arq", "-o", "w"});
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_NE(wrong.err.find("secret.txt: wrong password"), std::string::npos) << wrong.err;
    // A failed decryption may not leave a file behind under the member's name.
    EXPECT_FALSE(fs::exists(root / "w/secret.txt"));
    EXPECT_EQ(wrong.err.find("barley"), std::string::npos);

    // No password is given and standard input is not a terminal, so kq has to fail with a reason
    // of its own, different from that for a wrong password.
    Result none = RunKq(root, {"x", "t.arq", "-o", "w"});
    EXPECT_EQ(none.exit, 2);
    EXPECT_NE(none.err.find("secret.txt: enciphered, and no password given"), std::string::npos)
        << none.err;

    Result right = RunKq(root, {"x", "--password-file", "right", "t.arq", "-o", "r"});
    EXPECT_EQ(right.exit, 0) << right.err;
    EXPECT_EQ(ReadFile(root / "r/secret.txt"), ReadFile(root / "secret.txt"));

    // -p asks twice on the terminal when adding, without echo.
    Result asked =
        RunOnPty(root, {"a", "-p", "p.arq", "secret.txt"}, "password", {"hidden", "hidden"});
    EXPECT_EQ(asked.exit, 0) << asked.err;
    // A terminal with echo on would send the typed characters back to the master side, where
    // RunOnPty collects them in err. Their absence shows that echo was off while the password was
    // typed.
    EXPECT_EQ(asked.err.find("hidden"), std::string::npos) << asked.err;
    Result mismatch =
        RunOnPty(root, {"a", "-p", "q.arq", "secret.txt"}, "password", {"one", "two"});
    EXPECT_EQ(mismatch.exit, 2);
    // The two entries are compared before anything is kept: with "one" and "two" no archive may
    // appear.
    EXPECT_FALSE(fs::exists(root / "q.arq"));
    // Extracting needs a single answer, since a mistyped password shows itself by failing.
    Result back = RunOnPty(root, {"x", "-p", "p.arq", "-o", "p"}, "password", {"hidden"});
    EXPECT_EQ(back.exit, 0) << back.err;
    EXPECT_EQ(ReadFile(root / "p/secret.txt"), ReadFile(root / "secret.txt"));
}

// A limit is named as the limit it is, with the file it concerns: a file
// over 4 GiB - 1 (sparse here) is refused by name and the archive stays as
// it was, with no word of a full disk, of a file not found or of files
// added; a time a member cannot hold is named in a warning.
TEST_F(Cli, LimitsAreNamedAsLimits) {
    WriteFile(root / "small.txt", "small\n");
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "small.txt"}).exit, 0);
    // The whole archive is kept in memory, so that the refused command can be checked byte for
    // byte.
    const std::string before = ReadFile(root / "t.arq");
    { std::ofstream(root / "huge.bin", std::ios::binary); }
    // 0x100000000 is 4294967296 bytes, exactly one more than the largest size allowed, 4294967295.
    fs::resize_file(root / "huge.bin", 0x100000000ull);
    WriteFile(root / "other.txt", "other\n");
    // other.txt stands before the oversized file, so the command has a valid file to add as well.
    // It must still be all or nothing: the archive may not gain other.txt.
    Result refused = RunKq(root, {"a", "t.arq", "other.txt", "huge.bin"});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("kq: huge.bin: larger than 4 GiB - 1 bytes"), std::string::npos)
        << refused.err;
    // Each of these would point the user at a wrong cause, or at a file that is not to blame.
    for (const char *wrong : {"disk is full", "no file found", "other.txt"})
        EXPECT_EQ(refused.err.find(wrong), std::string::npos) << wrong << ": " << refused.err;
    EXPECT_EQ(refused.out.find("added 1"), std::string::npos) << refused.out;
    EXPECT_EQ(ReadFile(root / "t.arq"), before);
    EXPECT_TRUE(WorkFiles(root).empty());

    // Both times lie just outside an unsigned 32-bit count of seconds. -100 is 1969-12-31 23:58:20
    // UTC and is raised to 0; 0x100000000 + 86400 is 2106-02-08 06:28:16 UTC and is lowered to
    // 4294967295, which is 2106-02-07 06:28:15.
    const struct {
        const char *name;
        std::int64_t time;
        const char *warning;
    } times[] = {
        {"old.txt", -100, "kq: old.txt: modified before 1970: stored as 1970-01-01 00:00:00 UTC"},
        {"new.txt", 0x100000000LL + 86400,
         "kq: new.txt: modified after 2106: stored as 2106-02-07 06:28:15 UTC"},
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.name);
        WriteFile(root / t.name, "text\n");
        timespec both[2] = {{static_cast<time_t>(t.time), 0}, {static_cast<time_t>(t.time), 0}};
        struct stat info {};
        // A file system may clamp a time it cannot hold and still report success, so the time is
        // read back and compared. GTEST_SKIP returns from the whole test, so rows after the one
        // that skipped are not run either.
        if (utimensat(AT_FDCWD, (root / t.name).c_str(), both, 0) != 0 ||
            stat((root / t.name).c_str(), &info) != 0 || info.st_mtime != t.time)
            GTEST_SKIP() << "the file system cannot hold the time of " << t.name;
        Result added = RunKq(root, {"a", "t.arq", t.name});
        // The file is stored with the nearest time that fits, so this is a warning with exit code
        // 1 and not a refusal with 2.
        EXPECT_EQ(added.exit, 1);
        EXPECT_NE(added.err.find(t.warning), std::string::npos) << added.err;
    }
}

// A byte changed in a member's data: test and extract both fail with exit
// code 2 and name that member, and the others are still fine.
TEST_F(Cli, ADamagedMemberIsNamed) {
    WriteFile(root / "first.txt", "first\n");
    // This member is far larger than the other two together, so the halfway point of the archive
    // falls within its data.
    WriteFile(root / "middle.dat", TextOfSize(20000, 2));
    WriteFile(root / "last.txt", "last\n");
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "first.txt", "middle.dat", "last.txt"}).exit, 0);
    std::string bytes = ReadFile(root / "t.arq");
    // XOR with a non-zero value changes the byte whatever it was, and the length of the archive
    // stays the same.
    bytes[bytes.size() / 2] ^= 0x10;
    WriteFile(root / "t.arq", bytes);

    const Args cases[] = {{"t", "t.arq"}, {"x", "t.arq", "-o", "out"}};
    for (const Args &args : cases) {
        SCOPED_TRACE(args[0]);
        Result result = RunKq(root, args);
        EXPECT_EQ(result.exit, 2);
        EXPECT_NE(result.err.find("middle.dat"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("first.txt"), std::string::npos) << result.err;
    }
    // The damage shows while the member is being unpacked, so what was written up to then must be
    // gone, under its final name and as a work file.
    EXPECT_FALSE(fs::exists(root / "out/middle.dat"));
    EXPECT_TRUE(WorkFiles(root).empty());
}

// Stored names may hold any byte: they are shown escaped, and a name that
// would leave the destination is refused by name.
TEST_F(Cli, NamesAreShownSafelyAndUnsafeOnesRefused) {
    // The escape sequence would clear the screen if a terminal received it as it is. The
    // hexadecimal escape ends at "[", which is no hexadecimal digit.
    WriteFile(root / "bad\x1b[2Jname.txt", "x\n");
    // The path is 14 characters long, to leave room for a replacement of the same length further
    // down.
    WriteFile(root / "ab/cd/ef/e.txt", "escape\n");
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "bad\x1b[2Jname.txt"}).exit, 0);
    ASSERT_EQ(RunKq(root, {"a", "t.arq", "ab"}).exit, 0);
    Result listed = RunKq(root, {"l", "t.arq"});
    // The listing must hold the four characters of the escaped form, a backslash followed by x1b,
    // and the raw byte nowhere.
    EXPECT_NE(listed.out.find("bad\\x1b[2Jname.txt"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);

    std::string bytes = ReadFile(root / "t.arq");
    std::size_t at = bytes.find("ab/cd/ef/e.txt");
    ASSERT_NE(at, std::string::npos);
    // Both names are 14 bytes long, so nothing in the archive moves and recorded lengths still
    // fit. The patch is made on the bytes because the archive was built from real paths, which
    // hold no "..".
    bytes.replace(at, 14, "ab/../../e.txt");
    WriteFile(root / "t.arq", bytes);
    // From dest/in the patched name leads through dest/in/ab, up twice to dest, and so to
    // dest/e.txt, one level above the destination. The nested destination keeps such an escape
    // inside the test's own directory, where it can be looked for.
    Result extracted = RunKq(root, {"x", "t.arq", "-o", "dest/in"});
    EXPECT_EQ(extracted.exit, 1) << extracted.err;
    EXPECT_NE(extracted.err.find("e.txt: unsafe name"), std::string::npos) << extracted.err;
    EXPECT_FALSE(fs::exists(root / "dest/e.txt"));
    EXPECT_FALSE(fs::exists(root / "e.txt"));
    EXPECT_EQ(extracted.err.find('\x1b'), std::string::npos);
}

// Ctrl-C during a large addition: exit code 255, the archive byte for byte
// as it was (or, when it was new, not there), and no work file left.
TEST_F(Cli, CtrlCDuringALargeAddLeavesTheArchiveAsItWas) {
    WriteFile(root / "small.txt", "small\n");
    // 48 MiB keeps the compression busy long enough for a signal to arrive in the middle of it.
    WriteFile(root / "big/large.txt", TextOfSize(48u << 20, 3));
    // On one thread the work file grows while the file is compressed; with
    // workers the member is written whole once made, and the interrupt
    // comes while a worker makes it, its progress being replayed.
    for (const char *threads : {"-T1", "-T4"}) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(threads);
            SCOPED_TRACE(existing ? "existing archive" : "new archive");
            // The previous round may have left an archive, and the "new archive" case needs it
            // gone.
            fs::remove(root / "t.arq");
            if (existing) {
                ASSERT_EQ(RunKq(root, {"a", "t.arq", "small.txt"}).exit, 0);
            }
            std::string before = existing ? ReadFile(root / "t.arq") : "";

            pid_t child = fork();
            if (child == 0) {
                // The child gives up the test's own input and outputs, so nothing it prints mixes
                // with the test log. ExecKq does not return, so the child never runs the code
                // below.
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                ExecKq(root, {"a", threads, "t.arq", "big"});
            }
            // Wait until the compression has written into the work file (one
            // thread), or has been at it for a while (workers: 48 MiB take
            // seconds).
            const bool one = std::string(threads) == "-T1";
            // One thread must have written 256 KiB, or 262144 bytes, which shows that compressed
            // data is flowing. With workers the file may still be empty, so its mere existence
            // counts.
            const std::uintmax_t written = one ? (256u << 10) : 0;
            bool started = false;
            // At most 2000 rounds of 10 ms, about 20 seconds; after that the test goes on and
            // reports that the run never started.
            for (int i = 0; i < 2000 && !started; ++i) {
                for (const auto &entry : fs::directory_iterator(root)) {
                    std::string name = entry.path().filename().string();
                    std::error_code error;
                    if (name.rfind("KQ", 0) == 0 && fs::file_size(entry.path(), error) >= written)
                        started = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(started);
            if (!one) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(child, SIGINT);
            int status = 0;
            waitpid(child, &status, 0);
            // ExitOf turns death by SIGINT into 128 + 2 = 130, so 255 shows that kq handled the
            // signal and ended by itself.
            EXPECT_EQ(ExitOf(status), 255);
            if (existing) {
                EXPECT_EQ(ReadFile(root / "t.arq"), before);
            } else {
                EXPECT_FALSE(fs::exists(root / "t.arq"));
            }
            EXPECT_TRUE(WorkFiles(root).empty());
        }
    }
}

// The bar appears on a terminal and never on a pipe or with -q.
TEST_F(Cli, ProgressIsShownOnATerminalOnly) {
    // 3u << 20 is 3145728 bytes, which the bar is expected to show as 3.0 MiB.
    WriteFile(root / "data/file.txt", TextOfSize(3u << 20, 4));
    struct Case {
        const char *name;
        bool onPty;
        Args args;
        bool shown;
    };
    // The extracting rows read t1.arq, which the first row makes, so that row has to stay first.
    // Archives and destinations differ between rows, so no run meets files of another and has to
    // ask about them.
    const Case cases[] = {
        {"terminal", true, {"a", "t1.arq", "data"}, true},
        {"terminal, -q", true, {"a", "-q", "t2.arq", "data"}, false},
        {"pipe", false, {"a", "t3.arq", "data"}, false},
        {"terminal, extract", true, {"x", "-o", "out", "t1.arq"}, true},
        {"pipe, extract", false, {"x", "-o", "out2", "t1.arq"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result result = c.onPty ? RunOnPty(root, c.args) : RunKq(root, c.args);
        EXPECT_EQ(result.exit, 0) << result.err;
        // Two pieces of the bar are looked for, the name with its opening bracket and the total
        // size, so that a plain mention of the file does not count as a bar.
        bool shown = result.err.find("data/file.txt  [") != std::string::npos &&
                     result.err.find(" of 3.0 MiB") != std::string::npos;
        EXPECT_EQ(shown, c.shown) << result.err;
        if (!c.onPty) {
            // On a pipe the standard error of a successful run has to be completely empty, not
            // just free of the bar.
            EXPECT_EQ(result.err, "");
        }
    }
    // -v names each member as it is processed.
    Result verbose = RunKq(root, {"x", "-v", "-o", "out3", "t1.arq"});
    EXPECT_NE(verbose.out.find("extracted out3/data/file.txt"), std::string::npos) << verbose.out;
}

// The hand-made hostile archives, whole and cut at every byte, through the
// archiver: every command ends with an exit code (not a signal), shows no
// control character, and writes nothing outside the destination, whose
// links lead outside.
class HostileArchives : public Cli {
  protected:
    void SetUp() override {
        // The base class creates root, so it has to run before anything is put there.
        Cli::SetUp();
        WriteFile(root / "outside/target.txt", "outside\n");
        fs::create_directories(root / "outside/dir");
        fs::create_directories(root / "parent");
    }

    // Rebuilds the destination with two planted links, one to a directory and one to a file, both
    // leading to outside. A member written through either of them would change what Check looks
    // at. remove_all deletes the links themselves and does not follow them, so outside survives
    // the reset.
    void FreshDestination() {
        fs::remove_all(root / "parent/dest");
        fs::create_directories(root / "parent/dest");
        fs::create_directory_symlink(root / "outside/dir", root / "parent/dest/link");
        fs::create_symlink(root / "outside/target.txt", root / "parent/dest/filelink");
    }

    // Lists one level only, without descending. The names are sorted because directory iteration
    // promises no order.
    static std::vector<std::string> Entries(const fs::path &directory) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void Check(const Result &result, const std::string &what) {
        // ExitOf gives 128 plus the signal number for a crash, for example 139 for signal 11, so a
        // value below 128 means an ordinary exit.
        EXPECT_LT(result.exit, 128) << what << "\n" << result.err;
        for (const std::string *text : {&result.out, &result.err}) {
            auto control = std::find_if(text->begin(), text->end(), [](char c) {
                // Where char is signed, a byte such as 0xE9 is negative and would count as below
                // 0x20; the conversion keeps bytes from 0x80 up out of the control range. Newline
                // is the one control character allowed, so a tab or carriage return fails.
                unsigned char u = static_cast<unsigned char>(c);
                return (u < 0x20 && c != '\n') || u == 0x7F;
            });
            EXPECT_EQ(control, text->end()) << what << ": " << *text;
        }
        // The exact list is compared, so any stray file or forgotten work file in root fails the
        // check. It also means that input.arq has to be written before Check is called.
        EXPECT_EQ(Entries(root), (std::vector<std::string>{"input.arq", "outside", "parent"}))
            << what;
        EXPECT_EQ(Entries(root / "parent"), std::vector<std::string>{"dest"}) << what;
        EXPECT_EQ(Entries(root / "outside"), (std::vector<std::string>{"dir", "target.txt"}))
            << what;
        EXPECT_TRUE(fs::is_empty(root / "outside/dir")) << what;
        EXPECT_EQ(ReadFile(root / "outside/target.txt"), "outside\n") << what;
        // A member with an absolute name would land outside root, where none of the listings above
        // could see it.
        EXPECT_FALSE(fs::exists("/kq_hostile_absolute.txt")) << what;
    }

    static std::string Fixture(const std::string &name) {
        std::string bytes = ReadFile(fs::path(KQ_FIXTURES) / "hostile" / name);
        // ReadFile returns an empty string for a file it cannot open, so emptiness stands for a
        // missing fixture. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_FALSE(bytes.empty()) << "fixture missing: tests/fixtures/hostile/" << name;
        return bytes;
    }
};

const char *const kHostileArchives[] = {
    "dotdot.arq",  "absolute.arq",    "control.arq", "long_name.arq", "past_end.arq",
    "size_4g.arq", "extra_65535.arq", "symlink.arq", "nul_name.arq",  "size_lie.arq"};

TEST_F(HostileArchives, EveryCommandOnEveryArchive) {
    // The third command is used again by its index below, so the order of this list matters.
    const std::vector<Args> commands = {{"l", "input.arq"},
                                        {"t", "input.arq"},
                                        {"x", "-y", "input.arq", "-o", "parent/dest"},
                                        {"x", "-y", "-j", "input.arq", "-o", "parent/dest"}};
    for (const char *name : kHostileArchives) {
        WriteFile(root / "input.arq", Fixture(name));
        for (const Args &command : commands) {
            // Extraction changes the destination, so each command starts from a new one and its
            // effects are not mixed with those of the command before.
            FreshDestination();
            Check(RunKq(root, command), std::string(name) + " " + command[0]);
        }
        // keep.txt comes after every hostile member: the run reaches it
        // unless the archive is damaged before it.
        FreshDestination();
        // The extraction is repeated because the last command of the loop ran with -j and its
        // destination has just been cleared.
        Result extracted = RunKq(root, commands[2]);
        bool reachesKeep = std::string(name) != "size_4g.arq" &&
                           std::string(name) != "extra_65535.arq" &&
                           std::string(name) != "size_lie.arq";
        EXPECT_EQ(fs::exists(root / "parent/dest/keep.txt"), reachesKeep) << name;
    }
}

// One test for each archive, so that they run side by side.
class HostileCuts : public HostileArchives, public ::testing::WithParamInterface<const char *> {};

TEST_P(HostileCuts, EveryCut) {
    const std::string bytes = Fixture(GetParam());
    // The cuts run from an empty file to one byte short of the whole; the complete archive is
    // covered by EveryCommandOnEveryArchive.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        WriteFile(root / "input.arq", bytes.substr(0, cut));
        FreshDestination();
        Check(RunKq(root, {"x", "-y", "input.arq", "-o", "parent/dest"}),
              std::string(GetParam()) + " cut at " + std::to_string(cut));
        // Neighbouring cuts tend to fail alike, so the first failure ends the test instead of
        // filling the log with one report per byte.
        if (HasFailure()) return;
    }
}

// A test name may hold only letters, digits and underscores, so the extension is cut off at the
// dot: "size_4g.arq" becomes "size_4g". The running test is then called "EveryCut/size_4g", and
// Cli::SetUp turns the slash into an underscore, which gives each archive a directory of its own.
INSTANTIATE_TEST_SUITE_P(Archives, HostileCuts, ::testing::ValuesIn(kHostileArchives),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
