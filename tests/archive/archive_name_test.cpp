// archive_name_test.cpp -- the archive's file name: trimming, the added extension, its recognition
#include "archive/archive_name.h"

#include <gtest/gtest.h>

#include <string>

#include "core/heap.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

TEST(ArchiveName, TrimsAndAddsTheExtensionOnlyWhenThereIsNone) {
    struct Case {
        const char *name;
        const char *stem;  // the name as kept
        bool extended;     // kArchiveExtension follows it
    };
    const Case cases[] = {
        {"data", "data", true},
        {"data   ", "data", true},   // trailing blanks go first
        {"  data", "  data", true},  // leading ones stay
        {"", "", true},
        {".profile", ".profile", true},  // a leading dot starts no extension
        {"other.ARQ", "other.ARQ", false},
        {"notes.txt  ", "notes.txt", false},
        {"tools.old\\data", "tools.old\\data", false},  // a dot in the directory part counts
    };
    for (const Case &c : cases) {
        char *file = ArchiveFileName(c.name);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file, std::string(c.stem) + (c.extended ? kArchiveExtension : "")) << c.name;
        HeapRelease(file);
    }
}

TEST(ArchiveName, IsNullWhenTheHeapRefusesTheCopy) {
    test::HeapFaultGuard guard;
    heap_testing::RefuseNth(1);
    EXPECT_EQ(ArchiveFileName("data"), nullptr);
}

TEST(ArchiveName, RecognisesTheExtensionInAnyCase) {
    const std::string withExtension = std::string("data") + kArchiveExtension;
    for (const char *name : {withExtension.c_str(), "DATA.ARQ", "x.Arq", kArchiveExtension})
        EXPECT_TRUE(EndsWithArchiveExtension(name)) << name;
    for (const char *name : {"", "arq", "data.arqs", "data.ar", "data_arq"})
        EXPECT_FALSE(EndsWithArchiveExtension(name)) << name;
}

}  // namespace
}  // namespace kq
