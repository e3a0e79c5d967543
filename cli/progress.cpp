// progress.cpp -- the progress bar on standard error
#include "cli/progress.h"

#include <chrono>
#include <cstdio>

#include "cli/terminal.h"
#include "cli/text.h"

namespace kq::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kBarWidth = 10;
constexpr std::size_t kNameRoom = 14;  // the name keeps this much before the bar is dropped

struct ProgressState {
    bool on = false;
    bool drawn = false;
    std::uint64_t total = 0;
    std::uint64_t finished = 0;  // bytes of the members already done
    std::uint64_t current = 0;   // bytes of the current member
    Clock::time_point started;
    Clock::time_point lastDraw;
    std::string name;
    std::size_t width = 0;  // characters of the line on the terminal
};

ProgressState progress;

std::string Bytes(double value) {
    static constexpr const char *kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // TiB is the last unit, so larger values just keep growing there. 1536 gives 1.5 KiB; below
    // 1024 the count is shown without decimals.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string Duration(double seconds) {
    // Rounding to the nearest second comes before the split, so 59.6 becomes 1:00, not 0:60; 3725
    // gives 1:02:05.
    auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

// The name shortened from the left so that the line fits the terminal.
std::string Fitted(const std::string &name, std::size_t room) {
    std::string shown = SafeName(name);
    if (shown.size() <= room) return shown;
    // With three columns or fewer the dots would take all the room, so the bare end of the name is
    // shown; room 0 gives an empty string.
    if (room <= 3) return shown.substr(shown.size() - room);
    // Appended rather than added to the literal: gcc 12 at -O3 takes
    // "..." + std::string for an overlapping copy (-Werror=restrict).
    std::string fitted("...");
    fitted.append(shown, shown.size() - (room - 3), std::string::npos);
    return fitted;
}

std::string Bar(double fraction) {
    // Truncated, so 0.57 fills five places and the tenth is filled only at 1.0.
    auto filled = static_cast<std::size_t>(fraction * kBarWidth);
    if (filled > kBarWidth) filled = kBarWidth;
    std::string bar("[");
    bar.append(filled, '#').append(kBarWidth - filled, '.').append("] ");
    return bar;
}

void Draw() {
    std::uint64_t done = progress.finished + progress.current;
    if (progress.total > 0 && done > progress.total) done = progress.total;
    double elapsed = std::chrono::duration<double>(Clock::now() - progress.started).count();
    double rate = elapsed > 0.05 ? static_cast<double>(done) / elapsed : 0.0;
    double fraction =
        progress.total > 0 ? static_cast<double>(done) / static_cast<double>(progress.total) : 0.0;

    std::string figures;
    if (progress.total > 0) {
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(fraction * 100.0));
        figures = percent + Bytes(static_cast<double>(done)) + " of " +
                  Bytes(static_cast<double>(progress.total));
    } else {
        figures = Bytes(static_cast<double>(done));
    }
    if (rate > 0.0) {
        figures += "  " + Bytes(rate) + "/s";
        if (progress.total > 0) {
            double left = static_cast<double>(progress.total - done) / rate;
            figures += "  " + Duration(left) + " left";
        }
    }
    // The bar goes first when the terminal is wide enough to keep a useful
    // part of the name beside it.
    auto columns = static_cast<std::size_t>(TerminalColumns());
    if (progress.total > 0 && columns >= figures.size() + kBarWidth + 3 + kNameRoom + 3)
        figures = Bar(fraction) + figures;
    std::size_t room = columns > figures.size() + 3 ? columns - figures.size() - 3 : 0;
    std::string line = Fitted(progress.name, room) + "  " + figures;
    // The last column stays empty: a console that is written there moves
    // the cursor to the next line, and every redraw would start a new one.
    if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);
    if (TerminalClearsLines()) {
        std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    } else {
        // Without the escape the rest of a longer line before is blanked.
        std::size_t drawn = line.size();
        if (progress.width > line.size()) line.append(progress.width - line.size(), ' ');
        std::fprintf(stderr, "\r%s", line.c_str());
        line.resize(drawn);
    }
    progress.width = line.size();
    std::fflush(stderr);
    progress.drawn = true;
}

}  // namespace

void StartProgress(bool wanted, std::uint64_t total) {
    progress = ProgressState{};
    progress.on = wanted && StandardErrorIsTerminal();
    progress.total = total;
    progress.started = Clock::now();
    // Set one interval back so that the first update draws at once.
    progress.lastDraw = progress.started - kRedrawInterval;
}

void UpdateProgress(const std::string &name, std::uint64_t memberDone) {
    if (!progress.on) return;
    progress.name = name;
    progress.current = memberDone;
    Clock::time_point now = Clock::now();
    // The name and byte count are stored before this test, so a skipped redraw loses nothing and
    // the next one shows the newest values.
    if (now - progress.lastDraw < kRedrawInterval) return;
    progress.lastDraw = now;
    Draw();
}

// Moves the member from current to finished in one step; leaving current set would count its bytes
// twice.
void FinishMember(std::uint64_t memberSize) {
    progress.finished += memberSize;
    progress.current = 0;
}

void ClearProgress() {
    if (!progress.drawn) return;
    if (TerminalClearsLines()) {
        std::fprintf(stderr, "\r\x1b[K");
    } else {
        std::fprintf(stderr, "\r%s\r", std::string(progress.width, ' ').c_str());
    }
    std::fflush(stderr);
    progress.drawn = false;
}

void StopProgress() {
    ClearProgress();
    progress.on = false;
}

}  // namespace kq::cli
