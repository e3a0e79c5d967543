// compress_bench.cpp -- buffer-mode compress and expand speed and ratio on the corpus, beside zlib
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kq.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Sizes are in bytes and times in seconds. Adding times rather than averaging speeds weights a sum
// by work: 10 MB in 1 s plus 10 MB in 4 s prints as 20 / 5 = 4 MB/s, not as the mean of 10 and
// 2.5.
struct Totals {
    double plain = 0;
    double kqPacked = 0, kqCompress = 0, kqExpand = 0;
    double zPacked = 0, zCompress = 0, zExpand = 0;
    void Add(const Totals &t) {
        plain += t.plain;
        kqPacked += t.kqPacked;
        kqCompress += t.kqCompress;
        kqExpand += t.kqExpand;
        zPacked += t.zPacked;
        zCompress += t.zCompress;
        zExpand += t.zExpand;
    }
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A file that cannot be opened gives an empty vector rather than an error; main passes over empty
// data.
Bytes ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compresses and expands data in pieces of at most piece bytes with both
// coders and checks every round trip.
bool Measure(const Bytes &data, std::size_t piece, Totals &t) {
    // The buffers are made once, outside the timed spans, and serve every piece. packed has room
    // for just the plain size, while zlib's buffer needs compressBound because its output can be
    // larger than its input.
    Bytes packed(piece), plain(piece);
    Bytes zPacked(compressBound(static_cast<uLong>(piece)));
    // piece must not be 0, or at would never advance; main turns its 0 into data.size(). The last
    // piece may be short: 2.5 MiB in 1 MiB pieces runs as 1, 1 and 0.5 MiB.
    for (std::size_t at = 0; at < data.size(); at += piece) {
        std::size_t n = std::min(piece, data.size() - at);
        const std::uint8_t *src = data.data() + at;
        t.plain += static_cast<double>(n);

        auto start = Clock::now();
        std::int32_t r = kqBuf2BufCompress(src, packed.data(), static_cast<std::int32_t>(n));
        t.kqCompress += Seconds(start);
        // This result has to be tested before the general r < 0 branch, since it counts as n
        // packed bytes and not as a failure. There is nothing to expand, so a file stored
        // throughout leaves kqExpand at 0.
        if (r == KQ_ERR_NOT_PACKED) {
            t.kqPacked += static_cast<double>(n);  // stored as it is
        } else if (r < 0) {
            std::fprintf(stderr, "kqBuf2BufCompress failed: %d\n", r);
            return false;
        } else {
            t.kqPacked += r;
            start = Clock::now();
            kqBuf2BufExpand(packed.data(), plain.data(), static_cast<std::int32_t>(n), r);
            t.kqExpand += Seconds(start);
            // The comparison sits after the clock has been read, so checking the bytes does not
            // slow the expand figure.
            if (std::memcmp(plain.data(), src, n) != 0) {
                std::fprintf(stderr, "kq round trip failed\n");
                return false;
            }
        }

        // compress2 reads zLength as the room available and overwrites it with the packed size, so
        // it must be set afresh for each piece. back works the same way for uncompress below.
        uLongf zLength = static_cast<uLongf>(zPacked.size());
        start = Clock::now();
        compress2(zPacked.data(), &zLength, src, static_cast<uLong>(n), 6);
        t.zCompress += Seconds(start);
        t.zPacked += static_cast<double>(zLength);
        uLongf back = static_cast<uLongf>(piece);
        start = Clock::now();
        uncompress(plain.data(), &back, zPacked.data(), zLength);
        t.zExpand += Seconds(start);
        if (back != n || std::memcmp(plain.data(), src, n) != 0) {
            std::fprintf(stderr, "zlib round trip failed\n");
            return false;
        }
    }
    return true;
}

void Print(const char *label, const Totals &t) {
    // MB means 10^6 bytes, and both directions are measured against plain bytes. A time of 0
    // prints as 0.0 instead of dividing by zero.
    auto mbps = [&](double s) { return s > 0 ? t.plain / s / 1e6 : 0.0; };
    std::printf("%-22s %9.1f MB | kq %6.1f %6.1f MB/s %6.3f | zlib-6 %6.1f %6.1f MB/s %6.3f\n",
                label, t.plain / 1e6, mbps(t.kqCompress), mbps(t.kqExpand), t.kqPacked / t.plain,
                mbps(t.zCompress), mbps(t.zExpand), t.zPacked / t.plain);
}

// The corpus named on the command line, else by KQ_CORPUS_DIR, else the one
// beside the source tree.
fs::path CorpusDir(int argc, char **argv) {
    if (argc > 1) return fs::path(argv[1]);
    const char *named = std::getenv("KQ_CORPUS_DIR");
    // A variable that is set but empty counts as not set.
    if (named != nullptr && *named != '\0') return fs::path(named);
    return fs::path(KQ_DEFAULT_CORPUS_DIR).lexically_normal();
}

}  // namespace

int main(int argc, char **argv) {
    fs::path corpus = CorpusDir(argc, argv);
    std::error_code error;
    // All three sets are checked before any work, so a missing one ends the run with exit code 2
    // at once; later failures return 1. Passing error makes is_directory report through it rather
    // than throw.
    for (const char *set : {"canterbury", "large", "silesia"}) {
        if (!fs::is_directory(corpus / set, error)) {
            std::fprintf(stderr,
                         "no corpus at %s (its %s/ is missing): pass a corpus directory or set "
                         "KQ_CORPUS_DIR\n",
                         corpus.string().c_str(), set);
            return 2;
        }
    }
    kqInit();
    if (kqBuf2BufInit() != KQ_OK) {
        std::fprintf(stderr, "kqBuf2BufInit failed\n");
        return 1;
    }
    std::printf("columns: plain size | compress, expand MB/s (of plain bytes), packed/plain\n");
    const std::size_t kPieces[] = {std::size_t{1} << 20, 0};  // 0: whole files
    for (std::size_t piece : kPieces) {
        std::printf("\n== %s ==\n", piece != 0 ? "1 MiB buffers" : "whole files");
        Totals all;
        for (const char *set : {"canterbury", "large", "silesia"}) {
            std::vector<fs::path> files;
            for (const auto &entry : fs::directory_iterator(corpus / set)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            // directory_iterator gives entries in no defined order; sorting keeps the rows in the
            // same order from run to run.
            std::sort(files.begin(), files.end());
            Totals setTotals;
            for (const fs::path &file : files) {
                Bytes data = ReadAll(file);
                // Lengths go to kq as std::int32_t, so files above 2147483647 bytes are skipped.
                // An empty file has no ratio, as packed / plain would be 0 / 0.
                if (data.empty() || data.size() > 0x7FFFFFFF) continue;
                Totals t;
                if (!Measure(data, piece != 0 ? piece : data.size(), t)) return 1;
                Print((std::string(set) + "/" + file.filename().string()).c_str(), t);
                setTotals.Add(t);
            }
            Print((std::string(set) + " (all)").c_str(), setTotals);
            all.Add(setTotals);
        }
        Print("corpus (all)", all);
    }
    kqBuf2BufClose();
    kqCleanup();
    return 0;
}
