#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What zeltosonaro-rec tells the user while and after it records.

// How far a recording has come.
struct TRecordingState {
    double Seconds = 0;       // sound taken from the device (recorded, not paused)
    double PausedSeconds = 0; // time spent paused, on the clock
    bool Paused = false;
    std::int64_t FileBytes = 0; // the file's size on disk
    std::uint64_t LostFrames = 0;
    std::vector<std::uint64_t> InputLostFrames; // per input when there are two, else empty
    std::vector<double> PeakDb;                 // per channel, in the last buffer; empty: no meter
    bool Clipped = false;                       // a sample reached full scale during the recording
};

// "1:02:03.4", or "02:03.4" below an hour.
std::string FormatElapsed(double seconds);
// "0 B", "834 kB", "12.4 MB", "1.21 GB" (powers of 1000).
std::string FormatSize(std::int64_t bytes);

// A peak meter per channel from -60 to 0 dBFS, the highest peak in dB and the clip mark:
// "[#########-|#######---] -3.5 dB CLIP".
std::string MeterText(const std::vector<double>& peakDb, bool clipped);

// The live line: "rec" or "paused", recorded time, file size, the meter, frames lost.
std::string StatusText(const TRecordingState& state);
// While waiting for a time of day: "waiting for 14:30:00  01:02:03 to go".
std::string WaitText(const std::string& clock, double secondsLeft);
// While waiting for a sound: "listening for a sound above -40.0 dB  [meter]".
std::string ListenText(double levelDb, const std::vector<double>& peakDb, bool clipped);
// The closing line: file, recorded and paused time, size, "frames lost: N".
std::string SummaryText(const std::string& file, const TRecordingState& state);
// The warning for sound the device dropped: how much and what it means for the file; `input`
// names which of two inputs dropped it.
std::string LossText(const std::string& file, std::uint64_t lostFrames, int rate,
                     const std::string& input = "");

// One line at the bottom of a terminal, redrawn in place on stderr and cut to the terminal's
// width. Does nothing when stderr is not a terminal or when it is switched off. Main thread only,
// except Clear.
class TStatusLine {
  public:
    explicit TStatusLine(bool wanted);
    bool Enabled() const { return enabled_; }
    void Show(const std::string& text);
    // Takes the line away, so what follows starts on a clean line.
    void Clear();

  private:
    bool enabled_;
    std::atomic<bool> shown_{false};
};
