// heap_bench.cpp -- peak heap of compressing and expanding, in buffer mode and file to file
//
// The program replaces malloc and its relatives with counting versions over
// glibc's own, so every byte of heap counts: the library's blocks through its
// heap wrapper, and whatever stdio or the C++ runtime take on its behalf.
// Only the span of one job is counted; sizes are what malloc really hands
// out (malloc_usable_size).
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kq.h"

extern "C" {
// These are glibc's own entry points. The replacements below must go through them, because calling
// malloc from inside malloc would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);
}

namespace {

// now can drop below zero if a block taken before Start is freed while counting is on, so buffers
// that are not part of the job are made before Start and released after Stop.
struct HeapCount {
    bool on = false;
    long long now = 0;
    long long peak = 0;
};
HeapCount heapCount;

// Does nothing for null or while counting is off. The usable size can exceed the size asked for,
// and Gave subtracts the same measure, so a block taken and freed within one span cancels out
// exactly.
void Took(void *block) {
    if (block == nullptr || !heapCount.on) return;
    heapCount.now += static_cast<long long>(malloc_usable_size(block));
    if (heapCount.now > heapCount.peak) heapCount.peak = heapCount.now;
}

// Must run before the block is released, since malloc_usable_size needs a live block.
void Gave(void *block) {
    if (block == nullptr || !heapCount.on) return;
    heapCount.now -= static_cast<long long>(malloc_usable_size(block));
}

}  // namespace

extern "C" {
void *malloc(std::size_t size) {
    void *block = __libc_malloc(size);
    Took(block);
    return block;
}
void *calloc(std::size_t count, std::size_t size) {
    void *block = __libc_calloc(count, size);
    Took(block);
    return block;
}
void *realloc(void *block, std::size_t size) {
    // The old size is read now because the block may be gone after the call. Since it is
    // subtracted before the new one is added, growing 100 bytes to 200 raises the peak to 200, not
    // 300, even if the data moves.
    Gave(block);
    void *moved = __libc_realloc(block, size);
    // A failed realloc leaves the old block alive, so it is counted again. With size 0 a null
    // result means the block was freed, and nothing is added back.
    Took(moved != nullptr ? moved : (size != 0 ? block : nullptr));
    return moved;
}
void free(void *block) {
    Gave(block);
    __libc_free(block);
}
void *memalign(std::size_t alignment, std::size_t size) {
    void *block = __libc_memalign(alignment, size);
    Took(block);
    return block;
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    // memalign already counts the block; calling Took here too would count it twice.
    // posix_memalign relies on the same.
    return memalign(alignment, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    void *block = memalign(alignment, size);
    // posix_memalign reports failure by its return value and leaves *out untouched.
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Text-like input of any size: words from a small vocabulary in a
// pseudo-random order, with numbers between, so that it packs about as well
// as prose does and never repeats exactly.
Bytes Generated(std::size_t size) {
    static const char *const kWords[] = {
        "the ",     "of ",     "and ",     "a ",       "to ",      "in ",      "is ",
        "was ",     "that ",   "for ",     "with ",    "as ",      "archive ", "member ",
        "stream ",  "window ", "table ",   "header ",  "block ",   "engine ",  "buffer ",
        "library ", "name ",   "value ",   "time ",    "byte ",    "file ",    "which ",
        "under ",   "every ",  "between ", "through ", "without ", "because ", "\n"};
    constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
    Bytes out;
    // The longest piece appended is 8 bytes, so the loop overshoots size by at most 7 and the
    // extra 16 spare a reallocation.
    out.reserve(size + 16);
    // A fixed seed gives the same bytes on every run, so peaks can be compared between runs.
    std::uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // The higher bits are used because the low bits of such a generator repeat with short
        // periods. With 35 words the remainder is taken by 38, and 35 to 37 mean a number. The
        // first step gives x = 3554416254, x >> 16 = 54236 and pick 10, which is "with ".
        std::uint32_t pick = (x >> 16) % (kCount + 3);
        if (pick >= kCount) {
            std::string number = std::to_string((x >> 8) % 100000) + ", ";
            out.insert(out.end(), number.begin(), number.end());
        } else {
            out.insert(out.end(), kWords[pick], kWords[pick] + std::strlen(kWords[pick]));
        }
    }
    // Cuts the last word or number so that the result has exactly size bytes.
    out.resize(size);
    return out;
}

void Start() {
    heapCount.now = 0;
    heapCount.peak = 0;
    // Counting is switched on last, after both figures are cleared.
    heapCount.on = true;
}

long long Stop() {
    heapCount.on = false;
    return heapCount.peak;
}

struct Peaks {
    // -1 marks a job that did not succeed or was not reached; Kib prints it as "failed".
    long long compress = -1, expand = -1;
};

Peaks BufferMode(const Bytes &data) {
    Peaks p;
    std::int32_t n = static_cast<std::int32_t>(data.size());
    // Made before Start, so the caller's own input and output buffers stay out of the peak. What
    // kqBuf2BufInit takes is inside the span, in both directions.
    Bytes packed(data.size()), back(data.size());
    Start();
    std::int32_t r = -1;
    if (kqBuf2BufInit() == KQ_OK) {
        r = kqBuf2BufCompress(data.data(), packed.data(), n);
        kqBuf2BufClose();
    }
    p.compress = Stop();
    if (r <= 0) return p;
    Start();
    std::int16_t e = -1;
    if (kqBuf2BufInit() == KQ_OK) {
        e = kqBuf2BufExpand(packed.data(), back.data(), n, r);
        kqBuf2BufClose();
    }
    p.expand = Stop();
    // Checked after Stop. An expand that reports success but gives other bytes is turned into a
    // failure as well.
    if (e != KQ_OK || back != data) p.expand = -1;
    return p;
}

bool WriteFile(const fs::path &path, const Bytes &data) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result matters because buffered bytes may be written, and fail, only then.
    return std::fclose(f) == 0 && ok;
}

MemberBlock BlockFor(std::int32_t in, std::int32_t out, const char *name) {
    MemberBlock block;
    // Fields not set below start as zero.
    std::memset(&block, 0, sizeof block);
    block.inputHandle = in;
    block.outputHandle = out;
    std::snprintf(block.name, sizeof block.name, "%s", name);
    // Taken from block.name and not from name, since snprintf cuts a name that does not fit.
    block.nameLength = static_cast<std::int32_t>(std::strlen(block.name));
    return block;
}

// Opening and closing the streams counts, as kq a and kq x do both.
Peaks FileMode(const Bytes &data, const fs::path &dir) {
    Peaks p;
    fs::path plain = dir / "plain.txt", stored = dir / "stored", back = dir / "back.txt";
    if (!WriteFile(plain, data)) return p;
    Start();
    std::int32_t in = kqOpenFile(plain.c_str(), KQ_OPEN_READ);
    std::int32_t out = kqOpenFile(stored.c_str(), KQ_OPEN_CREATE | KQ_OPEN_READ);
    MemberBlock block = BlockFor(in, out, "plain.txt");
    std::int16_t r = kqCompressFile(&block);
    kqCloseFile(in);
    kqCloseFile(out);
    p.compress = Stop();
    if (r != KQ_OK) return p;
    Start();
    in = kqOpenFile(stored.c_str(), KQ_OPEN_READ);
    out = kqOpenFile(back.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
    // The same block goes on to kqExpandFile with whatever kqCompressFile left in it; only the
    // handles are changed.
    block.inputHandle = in;
    block.outputHandle = out;
    r = kqExpandFile(&block);
    kqCloseFile(in);
    kqCloseFile(out);
    p.expand = Stop();
    if (r != KQ_OK || fs::file_size(back) != data.size()) p.expand = -1;
    // The early returns above leave their files behind; main's remove_all clears them with the
    // directory.
    fs::remove(plain);
    fs::remove(stored);
    fs::remove(back);
    return p;
}

std::string Kib(long long bytes) {
    if (bytes < 0) return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    // The size in MiB is shifted to bytes and later cast to std::int32_t, so it must stay at 2047
    // or below. The default of 1024 gives 2^30 bytes.
    std::size_t largeMib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1024;
    // The process id keeps two runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("kq_heap_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    // Called before any Start, so heap taken here is not part of the peaks.
    kqInit();
    std::printf("| input | buffer compress | buffer expand | file compress | file expand |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (std::size_t size : {std::size_t{1} << 20, largeMib << 20}) {
        Bytes data = Generated(size);
        Peaks b = BufferMode(data);
        Peaks f = FileMode(data, dir);
        std::printf("| %zu MiB generated text | %s | %s | %s | %s |\n", size >> 20,
                    Kib(b.compress).c_str(), Kib(b.expand).c_str(), Kib(f.compress).c_str(),
                    Kib(f.expand).c_str());
        std::fflush(stdout);
    }
    kqCleanup();
    fs::remove_all(dir);
    return 0;
}
