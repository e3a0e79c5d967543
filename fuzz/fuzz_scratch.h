// fuzz_scratch.h -- per-process scratch files for the targets that read archives from disk
#ifndef KQ_FUZZ_FUZZ_SCRATCH_H
#define KQ_FUZZ_FUZZ_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "kq.h"

// Each fuzzing process (libFuzzer may run several side by side) works in a
// directory of its own, made once and reused for every input.
inline const std::string &ScratchRoot() {
    static const std::string root = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kq-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        kqInit();
        return pattern;
    }();
    // Gone when the process ends, so that the many short processes of a
    // forking campaign leave nothing behind.
    static const bool cleanup = [] {
        return std::atexit([] {
                   std::error_code error;
                   std::filesystem::remove_all(ScratchRoot(), error);
               }) == 0;
    }();
    (void)cleanup;
    return root;
}

// Writes the input where the library will read it; any failure is the
// machine's, not the library's, so the target stops.
inline void WriteScratchFile(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

// Every stream the library opened for an input must be closed again: the
// next open then gets handle 0, the lowest free one.
inline void CheckNoStreamLeft(const std::string &anyFile) {
    std::int32_t handle = kqOpenFile(anyFile.c_str(), KQ_OPEN_READ);
    if (handle != 0) std::abort();
    kqCloseFile(handle);
}

#endif
