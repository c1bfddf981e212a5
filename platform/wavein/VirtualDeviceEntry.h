#pragma once

#include <string>
#include <string_view>
#include <vector>

// Virtual capture devices for tests and demonstrations, described by ZS_VIRTUAL_CAPTURE: a
// `;`-separated list of devices, each `kind` or `kind:key=value,key=value`.
//
//   tone    a sine; freq (Hz, default 440), amp (0..1, default 0.5)
//   ramp    a counting pattern: sample n of every channel holds n modulo the sample range
//   file    path: a PCM WAV file; its data bytes as they are, then silence. The format opened
//           must be the file's.
//   dead    opens and starts, never delivers
//   refuse  every open fails
//
// Every kind takes speed: 1 real time (default), N times real time, 0 as fast as buffers come.
// Every kind takes ppm: the device's clock runs that many parts per million fast (negative: slow)
// against one clock shared by all devices that give ppm (ppm=0 included), as two sound cards
// drift apart. A paced tone on that clock is one sound heard by every such device: the same
// moment sounds in the same phase on each, whenever each was started.
// Every kind takes lose=SECONDS and loseat=SECONDS: once `loseat` seconds of sound are captured
// (default 1), the next `lose` seconds are lost and counted, as a device left without a buffer
// drops them; a tone goes on in time after the gap.
// A malformed entry still takes its number; opening it fails with the reason.

enum class TVirtualKind { Tone, Ramp, File, Dead, Refuse };

struct TVirtualEntry {
    std::string Text; // the entry as written, the device's name
    TVirtualKind Kind = TVirtualKind::Refuse;
    double Speed = 1.0;
    bool OwnClock = false; // ppm was given
    double Ppm = 0.0;
    double LoseSeconds = 0.0;
    double LoseAtSeconds = 1.0;
    double Freq = 440.0;
    double Amp = 0.5;
    std::string Path;
    std::string Error; // why the entry cannot be used; empty when it is well formed
};

std::vector<TVirtualEntry> ParseVirtualCapture(std::string_view text);
