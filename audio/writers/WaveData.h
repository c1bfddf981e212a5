#pragma once

#include "FileStream.h"
#include "WaveHeader.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// How a file survives a run that never reaches its end (a killed process, a power cut).
enum class TCrashSafety {
    Off,     // the sizes are written at the start and fixed at the end only
    Headers, // the sizes follow the data after every write that crosses a second of audio, so a
             // killed process leaves a header that counts all but at most a second of the data
    Synced,  // as Headers, and the data reach the disk before the sizes that count them: each
             // size refresh syncs first, but no more than twice per second of wall-clock time, so
             // in a recording (real time) every refresh is synced, while writing faster than real
             // time is not bound to the disk's pace (its sizes may then go out before the sync)
};

// How the data go out.
struct TWavePacing {
    int UnitBytes = 1;            // data come in whole frames (PCM) or blocks (IMA ADPCM)
    std::int64_t SecondBytes = 1; // data bytes in one second of audio
    std::int64_t StepBytes = 1;   // the most data one write adds
    std::int64_t BatchBytes = 0;  // small writes gather up to this much before they go out
};

// The data region of an open WAV file: appends data and keeps the RIFF size, the data length
// and the sample count in step with it. RIFF sizes are 32-bit, so the file stops growing at
// 4 GB with an error. On a stream that cannot seek (a pipe) the sizes stay as the header has
// them, unknown, and nothing limits the length. One writer's worker thread at a time.
class TWaveData {
  public:
    // `header` says where the data and the size fields lie; `dataEnd`: offset after the data
    // already in the file; the stream is positioned there.
    TWaveData(TStream& stream, std::string fileName, const TWaveHeaderInfo& header,
              const TWavePacing& pacing, std::int64_t dataEnd, TCrashSafety safety);

    // Writes whole units; what is written is counted by the header within one second of audio
    // (see TCrashSafety). Raises on a failed or short write, when the file would pass 4 GB
    // (after writing the whole units that still fit), and, looking once per second of audio,
    // when the file has been deleted.
    void Write(const std::uint8_t* data, std::int64_t count);

    // The last unit written ends in `frames` frames of silence that are no part of the sound (a
    // short last IMA ADPCM block): the sample count leaves them out.
    void SetPadFrames(std::int64_t frames) { padFrames_ = frames; }
    // Writes out what is gathered and brings the sizes up to date at once (the data stop
    // growing for a while: a pause). Only data with crash safety Off.
    void Checkpoint();

    // Makes the sizes match the file: the announced data length and sample count when the data
    // came out at exactly that length (announcedData -1: nothing announced), otherwise what is
    // on disk. After a failed write the file is first cut back to whole units. Data of odd
    // length get their pad byte. Raises the first failure once the sizes are written, or then
    // finds that the file has been deleted.
    void Finish(std::int64_t announcedData, std::uint32_t announcedFact);

  private:
    void WriteAll(const std::uint8_t* data, std::int64_t count);
    void WriteBatch();
    bool RefreshDue() const;
    void Refresh();
    // RIFF counts up to `riffEnd`, the data chunk up to `dataEnd`.
    void WriteSizes(std::int64_t riffEnd, std::int64_t dataEnd, std::uint32_t factCount);
    std::int64_t FactCount(std::int64_t dataBytes) const;

    TStream& stream_;
    bool rewritable_;   // the sizes can be fixed: the stream can seek
    TFileStream* file_; // the same stream when it is a file: sync and truncate
    std::string fileName_;
    TWaveHeaderInfo header_;
    TWavePacing pacing_;
    std::int64_t dataEnd_;    // after the data handed to Write
    std::int64_t writtenEnd_; // after the data handed to the stream
    TCrashSafety safety_;
    std::int64_t refreshedEnd_ = -1; // dataEnd_ at the last refresh
    std::chrono::steady_clock::time_point lastSync_;
    std::int64_t nextDeletionCheck_ = 0; // dataEnd_ at which Write looks whether the file is gone
    std::vector<std::uint8_t> batch_;
    bool writeFailed_ = false; // the file may end inside a unit
    std::int64_t padFrames_ = 0;
};
