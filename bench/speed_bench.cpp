// speed_bench.cpp -- in-memory speed and ratio of kq beside zlib, libdeflate, zstd and lz4 on the
// corpus
//
// zlib is always there; each of the other peers only where the build found
// it (KQ_HAVE_LIBDEFLATE, KQ_HAVE_ZSTD, KQ_HAVE_LZ4), its columns left out
// otherwise.  Every coder runs over each corpus file on its own; a file's figure is the
// median of the runs, each run repeating the work until it has taken long
// enough to time.  The corpus row adds up the files' median times.  With
// --once the program does one job on one file and nothing else, for
// valgrind --tool=callgrind --toggle-collect=MeasuredJob.
#include <zlib.h>
#if defined(KQ_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if defined(KQ_HAVE_LZ4)
#include <lz4.h>
#endif
#if defined(KQ_HAVE_ZSTD)
#include <zstd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kq.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A file that can't be opened gives an empty vector, just as an empty file does; Once reports that
// as an error and main skips the file.
Bytes ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the coders -------------------------------------------------------------
// Each packs src into dst (with room for its bound) and returns the packed
// size, 0 when it failed; and unpacks into dst of exactly the plain size,
// returning whether it succeeded.  State is made once and reused, as kq's
// buffer mode reuses its own.

struct Coder {
    // Also a key: MeasureFile looks for "kq", PrintHeader and PrintRow for "zlib-1", so a new name
    // here has to be changed there too.
    const char *name;
    // Sizes dst itself, whereas unpack takes dst.size() as the plain length to expect.
    std::function<std::size_t(const Bytes &src, Bytes &dst)> pack;
    std::function<bool(const std::uint8_t *src, std::size_t packed, Bytes &dst)> unpack;
};

std::size_t KqPack(const Bytes &src, Bytes &dst) {
    // Room for the plain size is enough, because data that doesn't shrink comes back as
    // KQ_ERR_NOT_PACKED. A 40-byte buffer that won't pack thus returns 40, which MeasureFile takes
    // as the mark of a stored result.
    dst.resize(src.size());
    std::int32_t r =
        kqBuf2BufCompress(src.data(), dst.data(), static_cast<std::int32_t>(src.size()));
    if (r == KQ_ERR_NOT_PACKED) return src.size();  // stored: the plain copy is the output
    return r > 0 ? static_cast<std::size_t>(r) : 0;
}

bool KqUnpack(const std::uint8_t *src, std::size_t packed, Bytes &dst) {
    return kqBuf2BufExpand(src, dst.data(), static_cast<std::int32_t>(dst.size()),
                           static_cast<std::int32_t>(packed)) == KQ_OK;
}

// Holds one deflate and one inflate state for repeated use. zlib's state points back to its
// z_stream, so a coder must stay where it was constructed and be passed by reference. The positive
// windowBits used here select the zlib wrapper, so the timings include its Adler-32 and the sizes
// its header and trailer.
struct ZlibCoder {
    z_stream deflater{}, inflater{};
    ZlibCoder(int level, int windowBits) {
        deflateInit2(&deflater, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
        inflateInit2(&inflater, windowBits);
    }
    ~ZlibCoder() {
        deflateEnd(&deflater);
        inflateEnd(&inflater);
    }
    std::size_t Pack(const Bytes &src, Bytes &dst) {
        // With room for the bound, one deflate call with Z_FINISH can take the whole input, so any
        // result but Z_STREAM_END is a failure.
        dst.resize(deflateBound(&deflater, static_cast<uLong>(src.size())));
        // Reset keeps the level, the window and the allocated memory but sets total_out to 0;
        // without it the next run would start from a finished stream.
        deflateReset(&deflater);
        deflater.next_in = const_cast<Bytef *>(src.data());
        deflater.avail_in = static_cast<uInt>(src.size());
        deflater.next_out = dst.data();
        deflater.avail_out = static_cast<uInt>(dst.size());
        if (deflate(&deflater, Z_FINISH) != Z_STREAM_END) return 0;
        return deflater.total_out;
    }
    bool Unpack(const std::uint8_t *src, std::size_t packed, Bytes &dst) {
        inflateReset(&inflater);
        inflater.next_in = const_cast<Bytef *>(src);
        inflater.avail_in = static_cast<uInt>(packed);
        inflater.next_out = dst.data();
        inflater.avail_out = static_cast<uInt>(dst.size());
        // The length is checked as well, since a valid stream that is too short would end normally
        // and leave the tail of dst untouched.
        return inflate(&inflater, Z_FINISH) == Z_STREAM_END && inflater.total_out == dst.size();
    }
};

// Owns the state of all the peer coders. The coders of MakeCoders keep references into it, so it
// must outlive them, and it must not be copied: both copies would free the same pointers.
struct Peers {
    ZlibCoder zlib1{1, 15}, zlib6{6, 15}, zlib6w12{6, 12};
#if defined(KQ_HAVE_LIBDEFLATE)
    libdeflate_compressor *ld6 = libdeflate_alloc_compressor(6);
    libdeflate_decompressor *ldx = libdeflate_alloc_decompressor();
#endif
#if defined(KQ_HAVE_ZSTD)
    ZSTD_CCtx *zc = ZSTD_createCCtx();
    ZSTD_DCtx *zd = ZSTD_createDCtx();
#endif
    ~Peers() {
#if defined(KQ_HAVE_LIBDEFLATE)
        libdeflate_free_compressor(ld6);
        libdeflate_free_decompressor(ldx);
#endif
#if defined(KQ_HAVE_ZSTD)
        ZSTD_freeCCtx(zc);
        ZSTD_freeDCtx(zd);
#endif
    }
};

std::vector<Coder> MakeCoders(Peers &p) {
    // The first three places are fixed: main reads cell 0 as kq and cell 2 as zlib-6. Add further
    // coders behind them.
    std::vector<Coder> coders;
    coders.push_back({"kq", KqPack, KqUnpack});
    // Capturing z by reference refers to the ZlibCoder inside Peers, not to this helper's
    // parameter, so the lambdas stay valid after the helper returns.
    auto zlib = [](ZlibCoder &z, const char *name) {
        return Coder{
            name, [&z](const Bytes &s, Bytes &d) { return z.Pack(s, d); },
            [&z](const std::uint8_t *s, std::size_t n, Bytes &d) { return z.Unpack(s, n, d); }};
    };
    coders.push_back(zlib(p.zlib1, "zlib-1"));
    coders.push_back(zlib(p.zlib6, "zlib-6"));
    coders.push_back(zlib(p.zlib6w12, "zlib-6 w12"));
#if defined(KQ_HAVE_LIBDEFLATE)
    coders.push_back({"libdeflate-6",
                      [&p](const Bytes &s, Bytes &d) {
                          d.resize(libdeflate_deflate_compress_bound(p.ld6, s.size()));
                          // Returns 0 when the output doesn't fit, which already is the failure
                          // value of pack.
                          return libdeflate_deflate_compress(p.ld6, s.data(), s.size(), d.data(),
                                                             d.size());
                      },
                      [&p](const std::uint8_t *s, std::size_t n, Bytes &d) {
                          // With a null pointer for the actual size, libdeflate succeeds only if
                          // the output fills d exactly.
                          return libdeflate_deflate_decompress(p.ldx, s, n, d.data(), d.size(),
                                                               nullptr) == LIBDEFLATE_SUCCESS;
                      }});
#endif
#if defined(KQ_HAVE_ZSTD)
    coders.push_back({"zstd-3",
                      [&p](const Bytes &s, Bytes &d) -> std::size_t {
                          d.resize(ZSTD_compressBound(s.size()));
                          std::size_t r =
                              ZSTD_compressCCtx(p.zc, d.data(), d.size(), s.data(), s.size(), 3);
                          // zstd reports errors as very large size_t values, which would otherwise
                          // pass for a packed size.
                          return ZSTD_isError(r) ? 0 : r;
                      },
                      [&p](const std::uint8_t *s, std::size_t n, Bytes &d) {
                          // One comparison covers both failures: neither an error code nor a short
                          // output equals the plain size.
                          return ZSTD_decompressDCtx(p.zd, d.data(), d.size(), s, n) == d.size();
                      }});
#endif
#if defined(KQ_HAVE_LZ4)
    coders.push_back(
        {"lz4",
         [](const Bytes &s, Bytes &d) -> std::size_t {
             // The bound is 0 for an input beyond LZ4's own limit; compression into no room then
             // returns 0, and the coder counts as failed.
             d.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(s.size()))));
             int r = LZ4_compress_default(reinterpret_cast<const char *>(s.data()),
                                          reinterpret_cast<char *>(d.data()),
                                          static_cast<int>(s.size()), static_cast<int>(d.size()));
             return r > 0 ? static_cast<std::size_t>(r) : 0;
         },
         [](const std::uint8_t *s, std::size_t n, Bytes &d) {
             // A malformed block gives a negative result, which can't equal the plain size.
             return LZ4_decompress_safe(reinterpret_cast<const char *>(s),
                                        reinterpret_cast<char *>(d.data()), static_cast<int>(n),
                                        static_cast<int>(d.size())) == static_cast<int>(d.size());
         }});
#endif
    return coders;
}

// ---- timing -----------------------------------------------------------------

volatile std::uint32_t sink;

// Seconds one job takes, from one run that repeats it until 20 ms have
// passed.
double RunSeconds(const std::function<void()> &job) {
    int reps = 0;
    auto start = Clock::now();
    double elapsed = 0;
    // The job runs at least once, and the clock is read after each repetition. A job of 3 ms runs
    // 7 times and gives 21 / 7 = 3 ms; one of 50 ms runs once.
    do {
        job();
        ++reps;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.02);
    return elapsed / reps;
}

// Takes a copy because it sorts. Five values give the one at index 2, the middle; four also give
// index 2, the upper of the middle two. There must be at least one value, which main ensures by
// keeping runs at 1 or more.
double Median(std::vector<double> each) {
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

// Seconds per direction and the packed size of one coder on one file.
struct Cell {
    // unpack stays 0 where kq stored the file, and PrintRow shows that as "stored".
    double pack = 0, unpack = 0, packed = 0;
};

// One file's figures, or the corpus's sums: coders in MakeCoders order, then
// the two CRCs and memcpy.
struct Row {
    std::string label;
    double plain = 0;
    std::vector<Cell> cells;
    double crcKq = 0, crcZlib = 0, copy = 0;
    void Add(const Row &r) {
        plain += r.plain;
        // The first Add gives an empty sum its zeroed cells; later ones change nothing here, as
        // every row has one cell per coder.
        cells.resize(r.cells.size());
        for (std::size_t i = 0; i < r.cells.size(); ++i) {
            // Times are added, not speeds, so large files weigh more: 10 MB in 0.1 s and 10 MB in
            // 0.4 s come to 20 MB in 0.5 s, or 40 MB/s, not the 62.5 that averaging 100 and 25
            // would give.
            cells[i].pack += r.cells[i].pack;
            cells[i].unpack += r.cells[i].unpack;
            cells[i].packed += r.cells[i].packed;
        }
        crcKq += r.crcKq;
        crcZlib += r.crcZlib;
        copy += r.copy;
    }
};

// Checks every coder's round trip and the two CRCs before anything is timed, then runs the
// collected jobs and writes their medians into row. On false the row is only partly filled and
// must not be printed or added.
bool MeasureFile(std::vector<Coder> &coders, const Bytes &data, int runs, Row &row) {
    row.plain = static_cast<double>(data.size());
    std::vector<Bytes> packed(coders.size());
    // Timed packing writes here, so that the checked output in packed stays intact as input for
    // the unpack jobs.
    std::vector<Bytes> scratch(coders.size());
    Bytes back(data.size());
    // Every timed job and where its median goes.
    std::vector<std::function<void()>> jobs;
    // Runs parallel to jobs: entry j is where the median of job j goes. Each push to one needs a
    // push to the other.
    std::vector<double *> figures;
    // Sized once, before pointers to the cells are taken; a later resize could leave figures
    // pointing at freed memory.
    row.cells.resize(coders.size());
    for (std::size_t i = 0; i < coders.size(); ++i) {
        Coder &c = coders[i];
        Cell &cell = row.cells[i];
        std::size_t n = c.pack(data, packed[i]);
        if (n == 0) {
            std::fprintf(stderr, "%s: %s failed to pack\n", row.label.c_str(), c.name);
            return false;
        }
        cell.packed = static_cast<double>(n);
        // Equal size means stored only for kq, whose KqPack returns the plain size in that case;
        // another coder could reach the same size by chance and still has to be unpacked.
        bool stored = std::strcmp(c.name, "kq") == 0 && n == data.size();
        // back still holds the previous coder's correct output; cleared, it can't make an unpack
        // that wrote nothing look right.
        std::fill(back.begin(), back.end(), 0);
        if (!stored && (!c.unpack(packed[i].data(), n, back) || back != data)) {
            std::fprintf(stderr, "%s: %s round trip failed\n", row.label.c_str(), c.name);
            return false;
        }
        // i is captured by value since the job runs after the loop has ended; coders, data and
        // scratch outlive the jobs and are captured by reference.
        jobs.emplace_back([&, i] { coders[i].pack(data, scratch[i]); });
        figures.push_back(&cell.pack);
        if (!stored) {
            jobs.emplace_back([&, i, n] { coders[i].unpack(packed[i].data(), n, back); });
            figures.push_back(&cell.unpack);
        }
    }
    std::int32_t length = static_cast<std::int32_t>(data.size());
    // Equal results also show that both functions compute the same checksum, so that their speeds
    // can be compared.
    if (kqBufCRC32(data.data(), length) != crc32(0L, data.data(), static_cast<uInt>(length))) {
        std::fprintf(stderr, "%s: the CRCs differ\n", row.label.c_str());
        return false;
    }
    // The store to the volatile sink keeps the compiler from dropping a call whose result nobody
    // uses.
    jobs.emplace_back([&] { sink = kqBufCRC32(data.data(), length); });
    figures.push_back(&row.crcKq);
    jobs.emplace_back([&] {
        sink = static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(length)));
    });
    figures.push_back(&row.crcZlib);
    jobs.emplace_back([&] {
        std::memcpy(back.data(), data.data(), data.size());
        // Reading one byte of the copy keeps the memcpy from being optimised away. The index is in
        // range because main skips empty files.
        sink = back[data.size() / 2];
    });
    figures.push_back(&row.copy);

    // The runs interleave: each times every job once, so that a change in the
    // machine's speed during the file moves all its figures alike and the
    // ratios of one run hold.
    std::vector<std::vector<double>> each(jobs.size());
    for (int r = 0; r < runs; ++r)
        for (std::size_t j = 0; j < jobs.size(); ++j)
            each[j].push_back(RunSeconds(jobs[j]));
    // Only now does row receive its times; until here it held just the sizes.
    for (std::size_t j = 0; j < jobs.size(); ++j)
        *figures[j] = Median(each[j]);
    return true;
}

double Mbps(double plain, double seconds) {
    // A megabyte is 1,000,000 bytes here: 5,000,000 bytes in 0.02 s are 250 MB/s. A time of 0
    // gives 0 instead of a division by zero.
    return seconds > 0 ? plain / seconds / 1e6 : 0.0;
}

// Writes the head of a Markdown table. The columns must match PrintRow: two for zlib-1, three for
// every other coder, then the three of the checksums and memcpy.
void PrintHeader(const std::vector<Coder> &coders) {
    std::printf("| file | MB |");
    for (const Coder &c : coders) {
        if (std::strcmp(c.name, "zlib-1") == 0)
            std::printf(" %s c | ratio |", c.name);  // inflate of zlib-1 output adds nothing
        else
            std::printf(" %s c | %s x | ratio |", c.name, c.name);
    }
    // Ends the title line and begins the line of dashes, where "---:" aligns a column to the
    // right.
    std::printf(" CRC kq | CRC zlib | memcpy |\n|---|---:|");
    for (const Coder &c : coders)
        std::printf(std::strcmp(c.name, "zlib-1") == 0 ? "---:|---:|" : "---:|---:|---:|");
    std::printf("---:|---:|---:|\n");
}

void PrintRow(const std::vector<Coder> &coders, const Row &r) {
    std::printf("| %s | %.2f |", r.label.c_str(), r.plain / 1e6);
    for (std::size_t i = 0; i < coders.size(); ++i) {
        const Cell &c = r.cells[i];
        std::printf(" %.1f |", Mbps(r.plain, c.pack));
        if (std::strcmp(coders[i].name, "zlib-1") != 0) {
            if (c.unpack > 0)
                std::printf(" %.1f |", Mbps(r.plain, c.unpack));
            else
                std::printf(" stored |");
        }
        // Packed over plain, so smaller is better; a stored file shows 1.000.
        std::printf(" %.3f |", c.packed / r.plain);
    }
    std::printf(" %.0f | %.0f | %.0f |\n", Mbps(r.plain, r.crcKq), Mbps(r.plain, r.crcZlib),
                Mbps(r.plain, r.copy));
}

// The corpus named on the command line, else by KQ_CORPUS_DIR, else the one
// beside the source tree.
fs::path CorpusDir(const char *given) {
    if (given != nullptr) return fs::path(given);
    const char *named = std::getenv("KQ_CORPUS_DIR");
    // A variable that is set but empty counts as not set.
    if (named != nullptr && *named != '\0') return fs::path(named);
    // Resolves "." and ".." in the path text alone, without looking at the disk.
    return fs::path(KQ_DEFAULT_CORPUS_DIR).lexically_normal();
}

// All three sets are required: if one is missing the result is empty, even when files of an
// earlier set were already found, and main ends with status 2.
std::vector<fs::path> CorpusFiles(const fs::path &corpus) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const char *set : {"canterbury", "large", "silesia"}) {
        // The overload with an error code returns false for a missing path instead of throwing.
        if (!fs::is_directory(corpus / set, error)) {
            std::fprintf(stderr,
                         "no corpus at %s (its %s/ is missing): pass a corpus directory or set "
                         "KQ_CORPUS_DIR\n",
                         corpus.string().c_str(), set);
            return {};
        }
        std::vector<fs::path> in;
        for (const auto &entry : fs::directory_iterator(corpus / set))
            if (entry.is_regular_file()) in.push_back(entry.path());
        // A directory is iterated in no specified order; sorting keeps the rows in the same order
        // from run to run.
        std::sort(in.begin(), in.end());
        files.insert(files.end(), in.begin(), in.end());
    }
    return files;
}

}  // namespace

// The one job --once does; callgrind counts this function and what it calls.
extern "C" __attribute__((noinline)) void MeasuredJob(const std::function<void()> &job) {
    // What a caller does outside job, such as reading the file or packing the input of an unpack
    // job, stays uncounted. extern "C" leaves the symbol name plain and noinline keeps it a real
    // call, so that callgrind can find it by name.
    job();
}

namespace {

// kq-c-tiny: what a member costs beyond its bytes, which a large input
// hides; the archive of a tree of small files pays it once per file.
constexpr std::size_t kTinyMembers = 1000;
constexpr std::size_t kTinyBytes = 40;

// kq-c, kq-x, zlib6-c, zlib6-x, kq-crc or zlib-crc on the whole of file;
// kq-c-tiny on its first 40,000 bytes, compressed as 1,000 buffers of 40.
int Once(const char *job, const char *file) {
    // Returns 2 for a file or job it can't use, 1 when an unpack job didn't restore the data, and
    // 0 otherwise.
    Bytes data = ReadAll(file);
    if (data.empty()) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return 2;
    }
    Peers peers;
    Bytes packed, back(data.size());
    std::string j = job;
    if (j == "kq-c") {
        // packed is still empty, so growing it inside KqPack belongs to the measured work.
        MeasuredJob([&] { KqPack(data, packed); });
    } else if (j == "kq-c-tiny") {
        if (data.size() < kTinyMembers * kTinyBytes) {
            std::fprintf(stderr, "%s holds fewer than %zu bytes\n", file,
                         kTinyMembers * kTinyBytes);
            return 2;
        }
        // The pieces are copied out beforehand to keep their allocations out of the count.
        std::vector<Bytes> pieces;
        for (std::size_t i = 0; i < kTinyMembers; ++i) {
            // Piece i covers bytes 40 * i to 40 * i + 39; the last, i = 999, ends at byte 39,999,
            // which is why the size was checked above.
            auto from = data.begin() + static_cast<std::ptrdiff_t>(i * kTinyBytes);
            pieces.emplace_back(from, from + static_cast<std::ptrdiff_t>(kTinyBytes));
        }
        MeasuredJob([&] {
            for (const Bytes &piece : pieces)
                KqPack(piece, packed);
        });
    } else if (j == "kq-x") {
        std::size_t n = KqPack(data, packed);
        MeasuredJob([&] { KqUnpack(packed.data(), n, back); });
        // The unpack result is compared only after the measured call, so the check costs nothing
        // in the count.
        if (back != data) return 1;
    } else if (j == "zlib6-c") {
        MeasuredJob([&] { peers.zlib6.Pack(data, packed); });
    } else if (j == "zlib6-x") {
        std::size_t n = peers.zlib6.Pack(data, packed);
        MeasuredJob([&] { peers.zlib6.Unpack(packed.data(), n, back); });
        if (back != data) return 1;
    } else if (j == "kq-crc") {
        MeasuredJob(
            [&] { sink = kqBufCRC32(data.data(), static_cast<std::int32_t>(data.size())); });
    } else if (j == "zlib-crc") {
        MeasuredJob([&] { sink = crc32(0L, data.data(), static_cast<uInt>(data.size())); });
    } else {
        std::fprintf(stderr, "unknown job %s\n", job);
        return 2;
    }
    std::printf("%s %s: %zu bytes\n", job, file, data.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 5;
    const char *corpusArg = nullptr;
    kqInit();
    // Must come before the arguments are handled, since --once goes straight on to the buffer
    // functions.
    if (kqBuf2BufInit() != KQ_OK) {
        std::fprintf(stderr, "kqBuf2BufInit failed\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") == 0 && i + 2 < argc)
            return Once(argv[i + 1], argv[i + 2]);
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            corpusArg = argv[i];
    }
    fs::path corpus = CorpusDir(corpusArg);
    std::vector<fs::path> files = CorpusFiles(corpus);
    if (files.empty()) return 2;

    // Declared before coders and so destroyed after them, as their lambdas refer to it.
    Peers peers;
    std::vector<Coder> coders = MakeCoders(peers);
    std::printf("MB/s of plain bytes, median of %d runs; ratio = packed/plain\n\n", runs);
    PrintHeader(coders);
    Row all;
    all.label = "**corpus (all)**";
    // Above any ratio to be expected, so the first file measured replaces it.
    double lowest = 1e9;
    std::string lowestFile;
    for (const fs::path &file : files) {
        Bytes data = ReadAll(file);
        // An empty file has no ratio, and kq's buffer functions take lengths as 32-bit signed
        // integers, so 0x7FFFFFFF bytes is the most that fits.
        if (data.empty() || data.size() > 0x7FFFFFFF) continue;
        Row row;
        row.label = file.parent_path().filename().string() + "/" + file.filename().string();
        if (!MeasureFile(coders, data, runs, row)) return 1;
        PrintRow(coders, row);
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
        std::fflush(stdout);
        // Both times are for the same bytes, so their quotient is the inverse of that of the
        // speeds: zlib-6 at 0.30 s over kq at 0.10 s gives 3, kq being three times as fast.
        double ratio = row.cells[2].pack / row.cells[0].pack;  // kq speed / zlib-6 speed
        if (ratio < lowest) {
            lowest = ratio;
            lowestFile = row.label;
        }
        all.Add(row);
    }
    // The sums stand in a Row of their own, so the corpus line is printed by the same code as a
    // file's.
    PrintRow(coders, all);
    const Cell &kq = all.cells[0], &z6 = all.cells[2];
    std::printf("\nHeadline (whole corpus):\n\n");
    std::printf(
        "- kq compress / zlib-6 compress: **%.2f** (%.1f / %.1f MB/s); lowest file: %.2f (%s)\n",
        z6.pack / kq.pack, Mbps(all.plain, kq.pack), Mbps(all.plain, z6.pack), lowest,
        lowestFile.c_str());
    std::printf("- kq expand / zlib inflate: **%.2f** (%.1f / %.1f MB/s)\n", z6.unpack / kq.unpack,
                Mbps(all.plain, kq.unpack), Mbps(all.plain, z6.unpack));
    // Again peer time over kq time, so a figure above 1 means that kq is faster, as in the two
    // lines before.
    std::printf("- kq CRC-32 / zlib crc32: **%.2f** (%.0f / %.0f MB/s)\n", all.crcZlib / all.crcKq,
                Mbps(all.plain, all.crcKq), Mbps(all.plain, all.crcZlib));
    kqBuf2BufClose();
    kqCleanup();
    return 0;
}
