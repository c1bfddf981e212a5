/*
 * Builds the one-line texts a recording shows and draws the live one on stderr. The text functions
 * keep no state: StatusText, ListenText and SummaryText join pieces from the smaller formatters
 * and take their values from the caller. TStatusLine adds the terminal side, with one flag for
 * whether drawing is on and one for whether a line stands on the screen. Show sets the second flag
 * and Clear takes it back, so a Clear with nothing shown writes nothing.
 */
#include "StatusLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string Printf(const char* format, auto... values) {
    char text[128];
    // Cuts at 127 characters, so just numbers go through here; file names and clock texts are
    // joined as strings.
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// One write per line, so a line never mixes with another thread's message.
void WriteErr(const std::string& text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

// The terminal's width; 80 where it cannot tell.
std::size_t TerminalColumns() {
    winsize size{};
    // Some terminals report a width of 0. Show subtracts one column, so a width of at least 2
    // leaves it room for a character.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) {
        return 80;
    }
    return size.ws_col;
}

// The meter's range and resolution: 6 dB a cell.
constexpr double meterFloorDb = -60.0;
constexpr int meterCells = 10;

// " (input 1: 0, input 2: 12)" with two inputs; nothing with one.
std::string PerInput(const TRecordingState& state) {
    // With a single input the total already says it all.
    if (state.InputLostFrames.size() < 2) {
        return "";
    }
    std::string text;
    for (std::size_t i = 0; i < state.InputLostFrames.size(); ++i) {
        text += (i == 0 ? " (input " : ", input ") + std::to_string(i + 1) + ": " +
                std::to_string(state.InputLostFrames[i]);
    }
    return text + ")";
}

} // namespace

std::string FormatElapsed(double seconds) {
    // Rounds down to whole tenths before splitting, so no field rounds up to 60: 59.99 s gives 599
    // tenths and reads "00:59.9".
    const auto tenths = static_cast<long long>(std::floor(std::max(seconds, 0.0) * 10));
    const long long s = tenths / 10;
    if (s >= 3600) {
        return Printf("%lld:%02lld:%02lld.%lld", s / 3600, s / 60 % 60, s % 60, tenths % 10);
    }
    return Printf("%02lld:%02lld.%lld", s / 60, s % 60, tenths % 10);
}

std::string FormatSize(std::int64_t bytes) {
    if (bytes < 1000) {
        return Printf("%lld B", static_cast<long long>(bytes));
    }
    if (bytes < 1000 * 1000) {
        return Printf("%lld kB", static_cast<long long>(bytes / 1000));
    }
    if (bytes < 1000LL * 1000 * 1000) {
        return Printf("%.1f MB", static_cast<double>(bytes) / 1e6);
    }
    return Printf("%.2f GB", static_cast<double>(bytes) / 1e9);
}

std::string MeterText(const std::vector<double>& peakDb, bool clipped) {
    std::string text = "[";
    double highest = meterFloorDb;
    for (std::size_t c = 0; c < peakDb.size(); ++c) {
        const double db = std::clamp(peakDb[c], meterFloorDb, 0.0);
        highest = std::max(highest, db);
        // Maps -60..0 dB to 0..10 cells, to the nearest: -3.5 dB gives 9.42, so 9 cells. The clamp
        // above keeps `lit` within 0..10; outside it one of the string lengths below would go
        // negative.
        const auto lit =
            static_cast<int>(std::lround((db - meterFloorDb) / -meterFloorDb * meterCells));
        text += (c > 0 ? "|" : "") + std::string(lit, '#') + std::string(meterCells - lit, '-');
    }
    // Always as wide, so the rest of the line stays in place.
    return text + "] " + Printf("%5.1f dB", highest) + (clipped ? " CLIP" : "     ");
}

std::string StatusText(const TRecordingState& state) {
    const std::string meter =
        state.PeakDb.empty() ? "" : "  " + MeterText(state.PeakDb, state.Clipped);
    return (state.Paused ? "paused " : "rec ") + FormatElapsed(state.Seconds) + "  " +
           FormatSize(state.FileBytes) + meter +
           "  frames lost: " + std::to_string(state.LostFrames) + PerInput(state);
}

std::string WaitText(const std::string& clock, double secondsLeft) {
    // Rounds up, so zero appears only once the time has come: 0.2 s left still reads 00:00:01.
    const auto s = static_cast<long long>(std::ceil(std::max(secondsLeft, 0.0)));
    return "waiting for " + clock + "  " +
           Printf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60) + " to go";
}

std::string ListenText(double levelDb, const std::vector<double>& peakDb, bool clipped) {
    return "listening for a sound above " + Printf("%.1f", levelDb) + " dB  " +
           MeterText(peakDb, clipped);
}

std::string SummaryText(const std::string& file, const TRecordingState& state) {
    return file + ": recorded " + Printf("%.2f", state.Seconds) + " s, paused " +
           Printf("%.2f", state.PausedSeconds) + " s, " + std::to_string(state.FileBytes) +
           " bytes, frames lost: " + std::to_string(state.LostFrames) + PerInput(state);
}

std::string LossText(const std::string& file, std::uint64_t lostFrames, int rate,
                     const std::string& input) {
    return file + ": " + std::to_string(lostFrames) + " frames (" +
           Printf("%.2f", static_cast<double>(lostFrames) / std::max(rate, 1)) +
           " s) of sound were lost" + (input.empty() ? "" : " from " + input) +
           ": the device was not read in time, so the file has gaps";
}

TStatusLine::TStatusLine(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO) == 1) {}

void TStatusLine::Show(const std::string& text) {
    if (!enabled_) {
        return;
    }
    // A line as wide as the terminal wraps, and the next redraw then leaves its first row
    // behind; the last column stays free.
    const std::size_t fits = TerminalColumns() - 1;
    // Back to the start of the line, the text, then clear what a longer line left.
    WriteErr("\r" + text.substr(0, fits) + "\033[K");
    shown_ = true;
}

void TStatusLine::Clear() {
    // Reads and resets the flag in one step, so of two threads clearing at once just one erases
    // the line.
    if (shown_.exchange(false)) {
        WriteErr("\r\033[K");
    }
}
