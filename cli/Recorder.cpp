#include "Recorder.h"

#include "AuFlac.h"
#include "AuLame.h"
#include "AuOpus.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "Devices.h"
#include "Interrupts.h"
#include "LimitedInput.h"
#include "PauseRequests.h"
#include "StatusLine.h"
#include "Synchronize.h"
#include "WaveHeader.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Often enough for a status line that moves at least four times a second.
constexpr int refreshMs = 200;
// Without a status line the loop has nothing to do until an event or a signal wakes it.
constexpr int idleWaitMs = 5000;

// The recording as it will be made, once defaults and an appended file have had their say.
struct TSettings {
    TRecFormat Format = TRecFormat::Wav;
    int Rate = 44100;
    int Bits = 16;
    int Channels = 2;
    int Device = 0;
    std::int64_t Frames = -1; // -1: until stopped
};

void PrintError(const std::string& text) {
    std::fprintf(stderr, "zeltosonaro-rec: %s\n", text.c_str());
}

std::int64_t FileSize(const std::string& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// What an existing file to append to holds, or nothing when there is no such file or it is
// empty (then a new file is started).
std::optional<TWaveHeaderInfo> AppendTarget(const std::string& file) {
    const std::int64_t length = FileSize(file);
    if (length == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(length, waveHeaderScanBytes)));
    TFileStream stream(file, fmOpenRead);
    stream.ReadBuffer(head.data(), static_cast<std::int64_t>(head.size()));
    const TWaveHeaderInfo info = ScanWaveHeader(head, length);
    if (info.WavType != wtPCM && info.WavType != wtDVIADPCM) {
        throw Exception(file + ": Cannot append data to this .wav file.");
    }
    return info;
}

TSettings Settle(const TRecOptions& o) {
    TSettings s;
    std::optional<TRecFormat> format = o.Format;
    if (o.Append) {
        if (const auto existing = AppendTarget(o.File)) {
            const TRecFormat held =
                existing->WavType == wtPCM ? TRecFormat::Wav : TRecFormat::Adpcm;
            if (o.FormatGiven && o.Format != held) {
                throw Exception(o.File + ": cannot append " + FormatTitle(*o.Format) +
                                " sound to a file that holds " + FormatTitle(held) + " sound");
            }
            format = held;
            s.Rate = static_cast<int>(existing->SampleRate);
            s.Channels = existing->Channels;
            s.Bits = held == TRecFormat::Wav ? existing->BitsPerSample : 16;
        }
        // A new file: only -f or its name can tell the format.
        if (!format) {
            throw TUsageError("cannot tell the format from the name '" + o.File +
                              "': use -f wav or adpcm");
        }
    }
    s.Format = *format;
    s.Rate = o.Rate.value_or(s.Rate);
    s.Bits = o.Bits.value_or(s.Bits);
    s.Channels = o.Channels.value_or(s.Channels);
    s.Device = ResolveDevice(o.Device);
    if (o.DurationSeconds) {
        s.Frames = std::max<std::int64_t>(1, std::llround(*o.DurationSeconds * s.Rate));
    }
    return s;
}

// The components of one recording, owned together so that they go in the right order.
struct TChain {
    TComponent Owner{nullptr};
    TAudioIn* Card = nullptr;
    TLimitedInput* Input = nullptr;
    TAuFileOut* Writer = nullptr;
};

void Build(TChain& chain, const TRecOptions& o, const TSettings& s) {
    chain.Card = new TAudioIn(&chain.Owner);
    try {
        chain.Card->SetBaseChannel(s.Device);
    } catch (const EAuException& e) {
        throw Exception(std::string("no capture device to record from: ") + e.what());
    }
    chain.Card->SetInSampleRate(s.Rate);
    chain.Card->SetInBitsPerSample(s.Bits);
    chain.Card->SetInChannels(s.Channels);
    chain.Input = new TLimitedInput(&chain.Owner, *chain.Card, s.Frames);
    switch (s.Format) {
    case TRecFormat::Mp3: {
        auto* mp3 = new TMP3Out(&chain.Owner);
        mp3->SetBitRate(o.BitRate.value_or(br128));
        mp3->SetMode(o.Mp3Mode.value_or(TMP3Mode::MONO));
        mp3->SetTags(o.Tags);
        chain.Writer = mp3;
        break;
    }
    case TRecFormat::Flac: {
        auto* flac = new TFlacOut(&chain.Owner);
        flac->SetCompressionLevel(o.FlacLevel.value_or(TFlacOut::DefaultCompressionLevel));
        flac->SetTags(o.Tags);
        chain.Writer = flac;
        break;
    }
    case TRecFormat::Opus: {
        auto* opus = new TOpusOut(&chain.Owner);
        opus->SetBitRate(o.OpusKbps.value_or(0));
        opus->SetTags(o.Tags);
        chain.Writer = opus;
        break;
    }
    case TRecFormat::Wav:
    case TRecFormat::Adpcm: {
        auto* wave = new TWaveOut(&chain.Owner);
        wave->SetWavType(s.Format == TRecFormat::Adpcm ? wtDVIADPCM : wtPCM);
        wave->SetBlockSize(static_cast<std::uint16_t>(o.BlockSize.value_or(512)));
        wave->SetCrashSafety(o.CrashSafety.value_or(TCrashSafety::Synced));
        wave->SetFileMode(o.Append ? foAppend : foRewrite);
        chain.Writer = wave;
        break;
    }
    }
    chain.Writer->SetFileName(o.File);
    chain.Writer->ConnectInput(chain.Input);
}

// The writer's message, with the file named when the message does not name it.
std::string RunError(const std::string& file, const std::string& message) {
    return message.find(file) == std::string::npos ? file + ": " + message : message;
}

class TRun {
  public:
    TRun(const TRecOptions& o, const TSettings& s, TChain& chain)
        : options_(o), settings_(s), chain_(chain), status_(!o.Quiet) {}

    int Go() {
        TAuFileOut& writer = *chain_.Writer;
        writer.OnDone = [this](TComponent*) { done_ = true; };
        writer.OnThreadException = [this, &writer](TComponent*) {
            failure_ = writer.ExceptionMessage;
        };
        TPauseRequests pauses;
        TInterrupts interrupts([this, &pauses] {
            pauses.RestoreTerminal();
            status_.Clear();
            PrintError("stopped at once: " + options_.File + " keeps what was written so far");
        });
        try {
            // A device that refuses the format is found before the file is touched.
            chain_.Input->OpenSource();
        } catch (const Exception& e) {
            PrintError(e.what());
            return exitFailed;
        }
        writer.Run();
        Loop(writer, interrupts, pauses);
        // A writer that refused to start has not taken the open device over.
        chain_.Input->CloseSource();
        status_.Clear();
        if (failure_) {
            PrintError(RunError(options_.File, *failure_));
            return exitFailed;
        }
        if (!options_.Quiet) {
            std::fprintf(stderr, "%s\n", SummaryText(options_.File, State()).c_str());
        }
        return exitRecorded;
    }

  private:
    void Loop(TAuFileOut& writer, const TInterrupts& interrupts, TPauseRequests& pauses) {
        bool stopping = false;
        auto nextDraw = std::chrono::steady_clock::now();
        for (;;) {
            const std::uint64_t seen = MainThreadSignalCount();
            if (done_) {
                SetPaused(writer, false);
                return;
            }
            for (const TPauseRequest request : pauses.Take()) {
                const bool pause = request == TPauseRequest::Pause ||
                                   (request == TPauseRequest::Toggle && !pausedSince_);
                SetPaused(writer, pause);
                nextDraw = std::chrono::steady_clock::now();
            }
            if (!stopping && interrupts.Count() > 0) {
                writer.Stop(true);
                stopping = true;
                nextDraw = std::chrono::steady_clock::now();
            }
            if (std::chrono::steady_clock::now() >= nextDraw) {
                status_.Show(StatusText(State()) +
                             (stopping ? "  finishing (Ctrl+C again: stop at once)" : ""));
                nextDraw = std::chrono::steady_clock::now() + std::chrono::milliseconds(refreshMs);
            }
            // Events and signals wake the loop; only a status line needs the clock.
            WaitForMainThreadSignal(seen, status_.Enabled() ? refreshMs : idleWaitMs);
        }
    }

    // Pauses or resumes the recording; the time paused is counted on the clock.
    void SetPaused(TAuFileOut& writer, bool pause) {
        const auto now = std::chrono::steady_clock::now();
        if (pause && !pausedSince_ && writer.Pause()) {
            pausedSince_ = now;
        } else if (!pause && pausedSince_) {
            writer.Resume();
            pausedSeconds_ += std::chrono::duration<double>(now - *pausedSince_).count();
            pausedSince_.reset();
        }
    }

    double PausedSeconds() const {
        const double now =
            pausedSince_
                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *pausedSince_)
                      .count()
                : 0.0;
        return pausedSeconds_ + now;
    }

    TRecordingState State() const {
        const std::int64_t frameBytes = std::max(1, settings_.Bits / 8 * settings_.Channels);
        TRecordingState state;
        state.Seconds = static_cast<double>(chain_.Input->Delivered() / frameBytes) /
                        std::max(1, settings_.Rate);
        state.FileBytes = FileSize(options_.File);
        state.LostFrames = chain_.Card->LostFrames();
        state.Paused = pausedSince_.has_value();
        state.PausedSeconds = PausedSeconds();
        const TLevelProbe& level = chain_.Card->Level();
        for (int c = 0; c < settings_.Channels; ++c) {
            state.PeakDb.push_back(level.PeakDb(c));
        }
        state.Clipped = level.Clipped();
        return state;
    }

    const TRecOptions& options_;
    const TSettings& settings_;
    TChain& chain_;
    TStatusLine status_;
    bool done_ = false;
    std::optional<std::string> failure_;
    std::optional<std::chrono::steady_clock::time_point> pausedSince_;
    double pausedSeconds_ = 0;
};

} // namespace

int Record(const TRecOptions& options) {
    try {
        const TSettings settings = Settle(options);
        TChain chain;
        Build(chain, options, settings);
        return TRun(options, settings, chain).Go();
    } catch (const TUsageError& e) {
        PrintError(e.what());
        return exitBadUsage;
    } catch (const std::exception& e) {
        PrintError(e.what());
        return exitFailed;
    }
}
