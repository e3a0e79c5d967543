// archive_fixture.h -- helpers for the archive tests: building, listing and reading archives
#ifndef KQ_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H
#define KQ_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kq.h"
#include "tests/support/test_support.h"
#include "util/paths.h"

namespace kq::test {

using Bytes = std::vector<std::uint8_t>;
using Member = std::pair<std::string, Bytes>;

inline Bytes Text(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Text-like data that compresses well.
inline Bytes TextData(std::size_t size) {
    Bytes bytes;
    for (std::uint32_t n = 1; bytes.size() < size; ++n) {
        std::string line = "line " + std::to_string(n) + ": the quick brown fox " +
                           std::to_string(n * 7919u % 1000) + " jumps\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    bytes.resize(size);
    return bytes;
}

// Names of the members of an archive, in stored order; "!<code>" is
// appended when the listing ends other than at the end header.
// "!" and a result code.  Built by appending: gcc 12 at -O3 warns falsely
// (-Wrestrict) about the operator+ form.
inline std::string Failure(std::int32_t code) {
    std::string text = "!";
    text += std::to_string(code);
    return text;
}

inline std::vector<std::string> ListMembers(const std::string &archive) {
    std::vector<std::string> names;
    std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
    if (handle < 0) return {"!open"};
    MemberBlock block{};
    block.inputHandle = handle;
    std::int16_t r = kqFirst(&block);
    while (r == KQ_OK) {
        names.emplace_back(block.name);
        r = kqNext(&block);
    }
    if (r != KQ_ERR_END_OF_ARCHIVE) names.push_back(Failure(r));
    kqCloseFile(handle);
    return names;
}

// Every member with its expanded contents, or an empty list with "!" names
// when a member cannot be expanded.  The expansions go to scratch.
inline std::vector<Member> ReadMembers(const std::string &archive, const std::string &scratch) {
    std::vector<Member> members;
    std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
    if (handle < 0) return {{"!open", {}}};
    MemberBlock block{};
    block.inputHandle = handle;
    std::int16_t r = kqFirst(&block);
    while (r == KQ_OK) {
        std::int32_t out = kqOpenFile(scratch.c_str(), KQ_OPEN_WRITE | KQ_OPEN_CREATE);
        block.outputHandle = out;
        std::string name = block.name;
        std::int16_t expanded = kqExpandFile(&block);
        kqCloseFile(out);
        if (expanded != KQ_OK) {
            members.push_back({Failure(expanded), {}});
            break;
        }
        members.push_back({name, ReadFileBytes(scratch)});
        r = kqReadHeader(&block);
    }
    if (r != KQ_OK && r != KQ_ERR_END_OF_ARCHIVE) members.push_back({Failure(r), {}});
    kqCloseFile(handle);
    std::filesystem::remove(scratch);
    return members;
}

// Writes an archive by hand: each member stored as a plain copy under the
// name given (written as it stands, '\' turned into '/'), then an end
// header.  leading is written ahead of the first header.
inline void WriteRawArchive(const std::string &archive, const std::vector<Member> &members,
                            const Bytes &leading = {}) {
    std::int32_t out = kqOpenFile(archive.c_str(), KQ_OPEN_WRITE | KQ_OPEN_CREATE);
    ASSERT_GE(out, 0);
    if (!leading.empty()) kqWrite(out, leading.data(), static_cast<std::int32_t>(leading.size()));
    for (const auto &[name, data] : members) {
        MemberBlock block{};
        block.outputHandle = out;
        std::strncpy(block.name, name.c_str(), KQ_MAX_PATH);
        block.method = KQ_METHOD_STORED;
        block.fileMode = KQ_MODE_REGULAR | KQ_MODE_READ | KQ_MODE_WRITE;
        block.fileTime = 1000000000u;
        block.hostSystem = KQ_HOST_SYSTEM;
        block.compressedSize = block.uncompressedSize = static_cast<std::uint32_t>(data.size());
        block.storedCrc = kqBufCRC32(data.data(), static_cast<std::int32_t>(data.size()));
        ASSERT_EQ(kqWriteHeader(&block), KQ_OK);
        if (!data.empty()) kqWrite(out, data.data(), static_cast<std::int32_t>(data.size()));
    }
    MemberBlock end{};
    end.outputHandle = out;
    ASSERT_EQ(kqWriteHeader(&end), KQ_OK);
    kqCloseFile(out);
}

// Names of the work files (KQnnnnn.$$$) left in a directory.
inline std::vector<std::string> WorkFilesIn(const std::string &directory) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.size() == 11 && name.rfind("KQ", 0) == 0 && name.ends_with(".$$$"))
            found.push_back(name);
    }
    return found;
}

// Runs open, the queued requests and one run, then closes; returns the
// first failing result (0 when every step succeeded).
struct Request {
    enum Kind { kAdd, kDelete, kExtract } kind;
    std::string pattern;
    std::string destination;
};

// Queues one request on the open archive; the queueing call's result.
inline std::int16_t Queue(const Request &request) {
    switch (request.kind) {
        case Request::kAdd:
            return kqAdd(request.pattern.c_str());
        case Request::kDelete:
            return kqDelete(request.pattern.c_str());
        case Request::kExtract:
            return kqExtract(request.pattern.c_str(), request.destination.c_str());
    }
    return KQ_ERR_INVALID_ARG;
}

inline std::int16_t RunArchive(const std::string &archive, std::int32_t flags,
                               const std::vector<Request> &requests) {
    std::int16_t r = kqOpenArchive(archive.c_str(), flags);
    if (r != KQ_OK) return r;
    std::int16_t first = KQ_OK;
    for (const auto &request : requests) {
        std::int16_t q = Queue(request);
        if (first == KQ_OK) first = q;
    }
    std::int16_t p = kqProcessArchive();
    if (first == KQ_OK) first = p;
    std::int16_t c = kqCloseArchive();
    if (first == KQ_OK) first = c;
    return first;
}

// Patterns and destinations are written with '/' and reach the library in
// the host's syntax.
inline Request Add(const std::string &pattern) {
    return {Request::kAdd, HostPath(pattern), ""};
}
inline Request Delete(const std::string &pattern) {
    return {Request::kDelete, HostPath(pattern), ""};
}
inline Request Extract(const std::string &pattern, const std::string &destination) {
    return {Request::kExtract, HostPath(pattern), HostPath(destination)};
}

class ArchiveTest : public ::testing::Test {
  protected:
    // Work names count on for the whole process from a start drawn at
    // random: each test pins the start at the first number, so that the
    // names are known and the tests pass in one process too.
    void SetUp() override {
        workNameState = {.workCounter = 0, .started = true};
        kqInit();
    }
    void TearDown() override {
        kqCloseArchive();
        for (std::int32_t h = 0; h < KQ_MAX_HANDLES; ++h)
            kqCloseFile(h);
        kqCleanup();
    }
    // The current directory is a fresh temporary one.
    TempDir dir{true};
    std::string Path(const std::string &name) const { return dir.File(name); }
};

}  // namespace kq::test

#endif
