// host_lock_test.cpp -- the host's update lock and file identities, on every host
#include <gtest/gtest.h>

#include <string>

#include "core/host.h"
#include "tests/support/test_support.h"

namespace kq::host {
namespace {

using test::TempDir;
using test::WriteFileText;

// One open file holds the lock; another open of the same file is refused
// it but still reads every byte; closing the holder frees the lock.
TEST(HostLock, OneHolderAtATimeAndReadersAreNeverRefused) {
    TempDir dir;
    std::string name = dir.File("a.arq");
    WriteFileText(name, "archive bytes");
    bool created = true;
    Stream *holder = OpenStreamForUpdate(name.c_str(), &created);
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(created);
    ASSERT_EQ(TryLockStream(holder), LockResult::kLocked);

    Stream *second = OpenStreamForUpdate(name.c_str(), &created);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TryLockStream(second), LockResult::kHeld);
    char bytes[32] = {};
    EXPECT_EQ(ReadBlock(second, bytes, sizeof bytes), 13u);
    EXPECT_EQ(std::string(bytes), "archive bytes");
    Stream *reader = OpenStream(name.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadBlock(reader, bytes, sizeof bytes), 13u);
    CloseStream(reader);

    CloseStream(holder);
    EXPECT_EQ(TryLockStream(second), LockResult::kLocked);
    CloseStream(second);
}

// A new file is made and said to be made; identities tell files apart and
// see a change of size.
TEST(HostLock, IdentitiesTellFilesAndChangesApart) {
    TempDir dir;
    std::string name = dir.File("new.arq");
    bool created = false;
    Stream *stream = OpenStreamForUpdate(name.c_str(), &created);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(created);
    FileIdentity held;
    FileIdentity named;
    ASSERT_TRUE(StreamIdentity(stream, &held));
    ASSERT_TRUE(NameIdentity(name.c_str(), &named));
    EXPECT_TRUE(SameUnchangedFile(held, named));
    CloseStream(stream);

    WriteFileText(dir.File("other"), "x");
    FileIdentity other;
    ASSERT_TRUE(NameIdentity(dir.File("other").c_str(), &other));
    EXPECT_FALSE(SameFile(held, other));
    WriteFileText(name, "grown");
    ASSERT_TRUE(NameIdentity(name.c_str(), &named));
    EXPECT_TRUE(SameFile(held, named));
    EXPECT_FALSE(SameUnchangedFile(held, named));
    EXPECT_FALSE(NameIdentity(dir.File("absent").c_str(), &named));
}

}  // namespace
}  // namespace kq::host
