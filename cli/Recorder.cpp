#include "Recorder.h"

#include "AuDualInput.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "Devices.h"
#include "Interrupts.h"
#include "NamePattern.h"
#include "PauseClock.h"
#include "PauseRequests.h"
#include "SegmentInput.h"
#include "StatusLine.h"
#include "Synchronize.h"
#include "Triggers.h"
#include "WaveHeader.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Twice as often as the device hands over a buffer (about every 100 ms), so the status line
// moves with every one.
constexpr int refreshMs = 50;
// A new PCM WAV file: its header, then the sound as it is.
constexpr std::int64_t pcmHeaderBytes = 44;
// Without a status line the loop has nothing to do until an event or a signal wakes it.
constexpr int idleWaitMs = 5000;
// How messages name FILE "-".
const char* const standardOutputText = "standard output";

// The recording as it will be made, once defaults and an appended file have had their say.
struct TSettings {
    const TFormat* Format = nullptr;
    int Rate = 44100;
    int Bits = 16;
    int Channels = 2;
    int Device = 0;
    int SecondDevice = -1;    // -1: one input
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

// The size of the file standard output is, or what went down the pipe, FIFO or socket.
std::int64_t StreamBytes(const TFileStream& stream) {
    struct stat info {};
    if (stream.CanSeek() && fstat(stream.Handle(), &info) == 0) {
        return info.st_size;
    }
    return stream.Written();
}

// What an existing file to append to holds, or nothing when there is no such file or it is
// empty (then a new file is started).
std::optional<TWaveHeaderInfo> AppendTarget(const std::string& file) {
    const std::int64_t length = FileSize(file);
    if (length == 0) {
        return std::nullopt;
    }
    TFileStream stream(file, fmOpenRead);
    const TWaveHeaderInfo header = ReadWaveHeader(stream);
    if (!Appendable(header)) {
        throw Exception(file + ": " + cannotAppendText);
    }
    return header;
}

TSettings Settle(const TRecOptions& o) {
    TSettings s;
    const TFormat* format = o.Format;
    if (o.Append) {
        if (const auto existing = AppendTarget(o.File)) {
            const TFormat& held =
                FormatOf(existing->WavType == wtPCM ? TFormatKind::Wav : TFormatKind::Adpcm);
            if (o.FormatGiven && o.Format != &held) {
                throw Exception(o.File + ": cannot append " + o.Format->Title +
                                " sound to a file that holds " + held.Title + " sound");
            }
            // The file's own format becomes the recording's; one the device is never asked for
            // is refused as the file's, not as the device's.
            const bool recordable = held.Kind == TFormatKind::Adpcm ||
                                    existing->BitsPerSample == 8 || existing->BitsPerSample == 16;
            if (!recordable || existing->Channels < 1 || existing->Channels > 2) {
                throw Exception(o.File + ": cannot append to " +
                                std::to_string(existing->BitsPerSample) + "-bit sound with " +
                                std::to_string(existing->Channels) +
                                " channels: zeltosonaro-rec records 8- or 16-bit mono or stereo");
            }
            format = &held;
            s.Rate = static_cast<int>(existing->SampleRate);
            s.Channels = existing->Channels;
            s.Bits = held.Kind == TFormatKind::Wav ? existing->BitsPerSample : 16;
        }
        // A new file: only -f or its name can tell the format.
        if (!format) {
            throw TUsageError("cannot tell the format from the name '" + o.File +
                              "': use -f wav or adpcm");
        }
    }
    s.Format = format;
    s.Rate = o.Rate.value_or(s.Rate);
    s.Bits = o.Bits.value_or(s.Bits);
    s.Channels = o.Channels.value_or(s.Channels);
    s.Device = ResolveDevice(o.Device);
    if (o.SecondDevice) {
        s.SecondDevice = ResolveDevice(*o.SecondDevice);
        if (s.SecondDevice == s.Device) {
            throw TUsageError("--device: '" + o.Device + "' and '" + *o.SecondDevice +
                              "' are the same source '" + waveInGetDevName(s.Device) +
                              "': choose two different inputs");
        }
        if (o.MixApart && s.Channels != 2) {
            throw TUsageError(o.File +
                              ": --mix apart records stereo, but the file to append to is mono");
        }
    }
    if (o.DurationSeconds) {
        s.Frames = std::max<std::int64_t>(1, std::llround(*o.DurationSeconds * s.Rate));
    }
    return s;
}

// The components of one recording, owned together so that they go in the right order.
struct TChain {
    TComponent Owner{nullptr};
    TAudioIn* Card = nullptr;
    TAudioIn* SecondCard = nullptr; // with two inputs
    TDualInput* Dual = nullptr;     // with two inputs: both cards as one
    TSegmentInput* Input = nullptr;
    TAuFileOut* Writer = nullptr;
    // The writer's stream when the recorder hands it in: standard output, a FIFO or a socket.
    TFileStream* Stream = nullptr;

    // The cards, the first first.
    std::vector<TAudioIn*> Cards() const {
        return Dual ? std::vector<TAudioIn*>{Card, SecondCard} : std::vector<TAudioIn*>{Card};
    }
    // What the segments read: the card, or the two as one.
    TAuInput& Source() const { return Dual ? static_cast<TAuInput&>(*Dual) : *Card; }
    // The level of what is recorded: the mix of two inputs.
    TLevelProbe& Level() const { return Dual ? Dual->Level() : Card->Level(); }
    // Frames each card has dropped, the first first.
    std::vector<std::uint64_t> LostFrames() const {
        std::vector<std::uint64_t> lost;
        for (const TAudioIn* card : Cards()) {
            lost.push_back(card->LostFrames());
        }
        return lost;
    }
};

// The writer's settings as the command line asks: MP3 follows the channels unless --mp3-mode
// says otherwise (the window keeps its mono writer).
TWriterSettings WriterSettings(const TRecOptions& o, const TSettings& s) {
    TWriterSettings writer = o.Writer;
    if (s.Format->Kind == TFormatKind::Mp3 && !writer.Mp3Mode) {
        writer.Mp3Mode = s.Channels == 2 ? TMP3Mode::JOINT_STEREO : TMP3Mode::MONO;
    }
    return writer;
}

// Gives the writer `stream` for its runs; it goes with the writer.
TFileStream& HandIn(TAuFileOut& writer, std::unique_ptr<TFileStream> stream) {
    TFileStream& handedIn = *stream;
    writer.Stream = std::move(stream);
    writer.StreamAssigned = true;
    return handedIn;
}

// Standard output, on a descriptor of its own. A pipe cannot seek, so the writer writes it as a
// stream; a file (> take.wav) is written as any file.
std::unique_ptr<TFileStream> StandardOutput() {
    const int handle = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
        throw Exception(std::string("cannot write to standard output: ") + SystemReason(errno));
    }
    return std::make_unique<TFileStream>(handle, standardOutputText);
}

// Whether `file` is a FIFO or a socket: the recorder opens it for the writer, so that what goes
// through it can be counted.
bool NamesAStream(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

TAudioIn* MakeCard(TChain& chain, int device) {
    auto* card = new TAudioIn(&chain.Owner);
    try {
        card->SetBaseChannel(device);
    } catch (const EAuException& e) {
        throw Exception(std::string("no capture device to record from: ") + e.what());
    }
    return card;
}

void Build(TChain& chain, const TRecOptions& o, const TSettings& s) {
    chain.Card = MakeCard(chain, s.Device);
    TAuInput* source = chain.Card;
    if (s.SecondDevice >= 0) {
        chain.SecondCard = MakeCard(chain, s.SecondDevice);
        chain.Dual = new TDualInput(&chain.Owner, *chain.Card, *chain.SecondCard);
        chain.Dual->SetMix(o.MixApart ? TMixMode::Apart : TMixMode::Sum);
        for (int input = 0; input < TDualInput::Inputs; ++input) {
            chain.Dual->SetGainDb(input, o.GainDb[static_cast<std::size_t>(input)]);
        }
        chain.Dual->SetInSampleRate(s.Rate);
        chain.Dual->SetInBitsPerSample(s.Bits);
        chain.Dual->SetInChannels(s.Channels);
        // The segments decide where the recording ends.
        chain.Dual->SetRecTime(-1);
        source = chain.Dual;
    } else {
        chain.Card->SetInSampleRate(s.Rate);
        chain.Card->SetInBitsPerSample(s.Bits);
        chain.Card->SetInChannels(s.Channels);
        chain.Card->SetRecTime(-1);
    }
    chain.Input = new TSegmentInput(&chain.Owner, *source, s.Frames);
    chain.Writer = s.Format->MakeWriter(&chain.Owner, WriterSettings(o, s));
    chain.Writer->SetFileName(o.File);
    if (o.ToStandardOutput()) {
        chain.Stream = &HandIn(*chain.Writer, StandardOutput());
    }
    chain.Writer->ConnectInput(chain.Input);
}

// The writer's message, with the file named when the message does not name it.
std::string RunError(const std::string& file, const std::string& message) {
    return message.find(file) == std::string::npos ? file + ": " + message : message;
}

// An IMA ADPCM file's sound frames per block; 0 for any other file.
std::int64_t AdpcmBlockFrames(const TAuFileOut& writer, const TSettings& s) {
    const auto* wave = dynamic_cast<const TWaveOut*>(&writer);
    return wave != nullptr && wave->WavType() == wtDVIADPCM
               ? ImaAdpcm::SamplesPerBlock(wave->BlockSize(), s.Channels)
               : 0;
}

// How the writer's file grows with the sound, where it is known.
std::optional<TFileLayout> FileLayout(const TAuFileOut& writer, const TSettings& s) {
    const std::int64_t block = AdpcmBlockFrames(writer, s);
    if (block > 0) {
        return TFileLayout{adpcmHeaderBytes, block * 2 * s.Channels,
                           dynamic_cast<const TWaveOut&>(writer).BlockSize()};
    }
    if (s.Format->Kind == TFormatKind::Wav) {
        return TFileLayout{pcmHeaderBytes, 1, 1};
    }
    return std::nullopt;
}

using TWallClock = std::chrono::system_clock;

// The level of `db` dBFS in the recording's format.
TLevel LevelOf(double db, const TSettings& s) {
    return TLevel(db, s.Bits, s.Channels);
}

// Each channel's peak of what is recorded, in dBFS.
std::vector<double> Peaks(const TChain& chain, int channels) {
    std::vector<double> peaks;
    const TLevelProbe& level = chain.Level();
    for (int c = 0; c < channels; ++c) {
        peaks.push_back(level.PeakDb(c));
    }
    return peaks;
}

// The waits before a recording: for its time of day, then for a sound. Main thread.
class TStartWait {
  public:
    TStartWait(const TRecOptions& o, const TSettings& s, TChain& chain, TStatusLine& status)
        : options_(o), settings_(s), chain_(chain), status_(status) {}

    // Waits for the time of day; False when a signal came first.
    bool ForClock(const TClockTime& time, const TInterrupts& interrupts, TPauseRequests& pauses) {
        const auto target = NextClockTime(time, TWallClock::now());
        for (;;) {
            const std::uint64_t seen = MainThreadSignalCount();
            pauses.Take(); // nothing to pause yet
            if (interrupts.Count() > 0) {
                return false;
            }
            const auto left = target - TWallClock::now();
            if (left <= TWallClock::duration::zero()) {
                return true;
            }
            const double seconds = std::chrono::duration<double>(left).count();
            status_.Show(WaitText(ClockText(time), seconds) + StopNextDayText());
            // The wall clock may be set meanwhile: it is read again at least once a second.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            WaitForMainThreadSignal(seen, static_cast<int>(std::clamp<long long>(
                                              ms + 1, 1, status_.Enabled() ? refreshMs : 1000)));
        }
    }

    // Reads the open device on this thread until a sound rises above the start level; the
    // recording then begins with it and the pre-roll. False when a signal or `stopAt` came first.
    bool ForSound(const TInterrupts& interrupts, TPauseRequests& pauses,
                  const std::optional<TWallClock::time_point>& stopAt) {
        TAuInput& source = chain_.Source();
        const TLevel level = LevelOf(*options_.StartLevelDb, settings_);
        TStartTrigger trigger(level, std::llround(options_.PreRollSeconds * settings_.Rate));
        const auto frameBytes = static_cast<std::int32_t>(level.FrameBytes());
        const std::int32_t blockBytes = TAudioIn::DeviceBufferBytes / frameBytes * frameBytes;
        for (;;) {
            pauses.Take(); // nothing to pause yet
            if (interrupts.Count() > 0 || (stopAt && TWallClock::now() >= *stopAt)) {
                return false;
            }
            status_.Show(ListenText(*options_.StartLevelDb, Peaks(chain_, settings_.Channels),
                                    chain_.Level().Clipped()));
            std::uint8_t* data = nullptr;
            std::int32_t bytes = blockBytes;
            source.ReadData(data, bytes);
            if (bytes == 0 || data == nullptr) {
                throw Exception("the capture device ended its stream before a sound came");
            }
            if (auto leadIn = trigger.Hear(data, static_cast<std::size_t>(bytes))) {
                chain_.Input->SetLeadIn(std::move(*leadIn));
                return true;
            }
        }
    }

  private:
    // A stop time of day that is not after the start's falls on the next day, which the wait
    // says rather than leave a script to find out a day later.
    std::string StopNextDayText() const {
        const auto& start = options_.StartAt;
        const auto& stop = options_.StopAt;
        if (!start || !stop ||
            std::tie(stop->Hour, stop->Minute, stop->Second) >
                std::tie(start->Hour, start->Minute, start->Second)) {
            return "";
        }
        return "  (stop at " + ClockText(*stop) + " the next day)";
    }

    const TRecOptions& options_;
    const TSettings& settings_;
    TChain& chain_;
    TStatusLine& status_;
};

// One recording: after its waits (TStartWait), one file after another until it ends.
class TRun {
  public:
    TRun(const TRecOptions& o, const TSettings& s, TChain& chain)
        : options_(o), settings_(s), chain_(chain), names_(o.File), status_(!o.Quiet),
          paused_(*chain.Input) {}

    int Go() {
        TAuFileOut& writer = *chain_.Writer;
        writer.OnDone = [this](TComponent*) { done_ = true; };
        writer.OnThreadException = [this, &writer](TComponent*) {
            failure_ = writer.ExceptionMessage;
            readerGone_ = writer.ExceptionInfo.Cause == TFailureCause::ReaderGone;
        };
        TPauseRequests pauses;
        TInterrupts interrupts([this, &pauses] {
            pauses.RestoreTerminal();
            status_.Clear();
            PrintError(AtOnceText());
        });
        TStartWait wait(options_, settings_, chain_, status_);
        if (options_.StartAt && !wait.ForClock(*options_.StartAt, interrupts, pauses)) {
            return NothingRecorded("stopped while waiting");
        }
        if (options_.StopAt) {
            stopAt_ = NextClockTime(*options_.StopAt, TWallClock::now());
        }
        try {
            // A device that refuses the format is found before any file is touched.
            chain_.Input->OpenSource();
            if (options_.StartLevelDb && !wait.ForSound(interrupts, pauses, stopAt_)) {
                chain_.Input->CloseSource();
                return NothingRecorded(interrupts.Count() > 0
                                           ? "stopped while listening"
                                           : "no sound came before " + ClockText(*options_.StopAt));
            }
        } catch (const Exception& e) {
            chain_.Input->CloseSource();
            status_.Clear();
            PrintError(e.what());
            return exitFailed;
        }
        if (options_.SilenceSeconds) {
            chain_.Input->SetSilence(
                TSilenceWatch(LevelOf(options_.SilenceDb, settings_), SilenceFrames()),
                options_.PauseOnSilence ? TOnSilence::Pause : TOnSilence::Stop,
                std::llround(options_.PreRollSeconds * settings_.Rate));
        }
        while (RecordFile(writer, interrupts, pauses)) {
        }
        // A writer that refused to start has not taken the open device over.
        chain_.Input->CloseSource();
        status_.Clear();
        if (failure_) {
            PrintError(*failure_);
            return exitFailed;
        }
        return lostFrames_ > 0 ? exitSoundLost : exitRecorded;
    }

  private:
    std::int64_t SilenceFrames() const {
        return std::max<std::int64_t>(1, std::llround(*options_.SilenceSeconds * settings_.Rate));
    }

    bool StopTimeReached() const { return stopAt_ && TWallClock::now() >= *stopAt_; }

    // Ends a recording that made no file: nothing to finish, not a failure.
    int NothingRecorded(const std::string& why) {
        status_.Clear();
        if (!options_.Quiet) {
            PrintError(why + ": no file was made");
        }
        return exitRecorded;
    }

    std::string AtOnceText() {
        std::lock_guard lock(fileLock_);
        return file_.empty() ? "stopped at once: no file was made"
                             : "stopped at once: " + file_ + " keeps what was written so far";
    }

    // Records one file; True when the recording goes on into another.
    bool RecordFile(TAuFileOut& writer, const TInterrupts& interrupts, TPauseRequests& pauses) {
        std::string file;
        try {
            file = names_.HasFields() ? names_.Claim(TWallClock::to_time_t(TWallClock::now()))
                   : options_.ToStandardOutput() ? standardOutputText
                                                 : options_.File;
            // Here, where a signal is heard: a FIFO's opening waits for its reader.
            if (chain_.Stream == nullptr && !names_.HasFields() && NamesAStream(file)) {
                chain_.Stream = &HandIn(writer, std::make_unique<TFileStream>(file, fmCreate));
            }
        } catch (const Exception& e) {
            failure_ = e.what();
            return false;
        }
        {
            std::lock_guard lock(fileLock_);
            file_ = file;
        }
        const std::vector<std::uint64_t> lostBefore = chain_.LostFrames();
        const double pausedBefore = paused_.Seconds();
        // Standard output has no name to give a title tag.
        writer.SetFileName(options_.ToStandardOutput() ? "" : file);
        ++segments_;
        chain_.Input->SetSegmentEnd(SplitFrames(), options_.SplitBytes.value_or(-1), file,
                                    FileLayout(writer, settings_));
        done_ = false;
        writer.Run();
        Loop(writer, interrupts, pauses);
        status_.Clear();
        TRecordingState state = State();
        state.Seconds = Seconds(chain_.Input->SegmentDelivered());
        state.PausedSeconds = paused_.Seconds() - pausedBefore;
        state.LostFrames = 0;
        for (std::size_t i = 0; i < lostBefore.size(); ++i) {
            state.InputLostFrames[i] -= lostBefore[i];
            state.LostFrames += state.InputLostFrames[i];
            // A loss is told even with -q: a script must not take a recording with gaps as
            // whole.
            if (state.InputLostFrames[i] > 0) {
                PrintError(LossText(file, state.InputLostFrames[i], settings_.Rate, InputLabel(i)));
            }
        }
        lostFrames_ += state.LostFrames;
        // The reader of the pipe has what was written; like Ctrl+C, this ends the recording.
        if (failure_ && readerGone_) {
            failure_.reset();
            if (!options_.Quiet) {
                std::fprintf(stderr, "%s; the reader closed the pipe\n",
                             SummaryText(file, state).c_str());
            }
            return false;
        }
        if (failure_) {
            failure_ = RunError(file, *failure_);
            // A file claimed for a writer that could not start holds nothing.
            if (names_.HasFields() && FileSize(file) == 0) {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
            return false;
        }
        if (!options_.Quiet) {
            std::fprintf(stderr, "%s\n", SummaryText(file, state).c_str());
        }
        return !stopping_ && !chain_.Input->Finished() && interrupts.Count() == 0 &&
               !StopTimeReached();
    }

    // The frames of the file under way. An IMA ADPCM file ends on a whole block, so that no
    // padding comes between its last sample and the next file's first; each end then lies within
    // half a block of its time, without drifting from one file to the next.
    std::int64_t SplitFrames() const {
        if (!options_.SplitSeconds) {
            return -1;
        }
        const double frames = *options_.SplitSeconds * settings_.Rate;
        const std::int64_t block = AdpcmBlockFrames(*chain_.Writer, settings_);
        if (block == 0) {
            return std::llround(frames);
        }
        const std::int64_t done =
            chain_.Input->Delivered() / (settings_.Bits / 8 * settings_.Channels);
        const std::int64_t end =
            std::llround(frames * segments_ / static_cast<double>(block)) * block;
        return std::max(end - done, block);
    }

    void Loop(TAuFileOut& writer, const TInterrupts& interrupts, TPauseRequests& pauses) {
        auto nextDraw = std::chrono::steady_clock::now();
        // Clock and silence are looked at as often as a status line is drawn.
        const bool watching = status_.Enabled() || stopAt_ || options_.PauseOnSilence;
        for (;;) {
            const std::uint64_t seen = MainThreadSignalCount();
            if (done_) {
                if (stopping_ || chain_.Input->Finished()) {
                    paused_.Set(false);
                }
                return;
            }
            for (const TPauseRequest request : pauses.Take()) {
                const bool pause = request == TPauseRequest::Pause ||
                                   (request == TPauseRequest::Toggle && !paused_.Paused());
                paused_.Set(pause);
                nextDraw = std::chrono::steady_clock::now();
            }
            if (options_.PauseOnSilence) {
                paused_.Follow();
            }
            if (!stopping_ && (interrupts.Count() > 0 || StopTimeReached())) {
                writer.Stop(true);
                stopping_ = true;
                nextDraw = std::chrono::steady_clock::now();
            }
            if (std::chrono::steady_clock::now() >= nextDraw) {
                const bool asked = interrupts.Count() > 0;
                status_.Show(StatusText(State()) + FileMark() +
                             (asked       ? "  finishing (Ctrl+C again: stop at once)"
                              : stopping_ ? "  finishing"
                                          : ""));
                nextDraw = std::chrono::steady_clock::now() + std::chrono::milliseconds(refreshMs);
            }
            // Events and signals wake the loop; only a status line and the triggers need the
            // clock.
            WaitForMainThreadSignal(seen, watching ? refreshMs : idleWaitMs);
        }
    }

    // The name of the file being written, when there are several.
    std::string FileMark() const {
        if (!options_.SplitSeconds && !options_.SplitBytes) {
            return "";
        }
        std::lock_guard lock(fileLock_);
        return "  " + file_;
    }

    // How a loss names the input it came from; nothing with one input.
    std::string InputLabel(std::size_t input) const {
        if (!chain_.Dual) {
            return "";
        }
        return "input " + std::to_string(input + 1) + " ('" +
               waveInGetDevName(chain_.Cards()[input]->BaseChannel()) + "')";
    }

    double Seconds(std::int64_t bytes) const {
        const std::int64_t frameBytes = std::max(1, settings_.Bits / 8 * settings_.Channels);
        const std::int64_t frames = bytes / frameBytes;
        return static_cast<double>(frames) / std::max(1, settings_.Rate);
    }

    TRecordingState State() const {
        TRecordingState state;
        state.Seconds = Seconds(chain_.Input->Delivered());
        if (chain_.Stream != nullptr) {
            state.FileBytes = StreamBytes(*chain_.Stream);
        } else {
            std::lock_guard lock(fileLock_);
            state.FileBytes = FileSize(file_);
        }
        state.InputLostFrames = chain_.LostFrames();
        for (const std::uint64_t lost : state.InputLostFrames) {
            state.LostFrames += lost;
        }
        state.Paused = paused_.Paused();
        state.PausedSeconds = paused_.Seconds();
        state.PeakDb = Peaks(chain_, settings_.Channels);
        state.Clipped = chain_.Level().Clipped();
        return state;
    }

    const TRecOptions& options_;
    const TSettings& settings_;
    TChain& chain_;
    TNamePattern names_;
    TStatusLine status_;
    mutable std::mutex fileLock_; // file_ is read by the Ctrl+C watcher
    std::string file_;            // the file being written; empty before the first
    bool done_ = false;
    bool stopping_ = false;
    std::optional<std::string> failure_;
    bool readerGone_ = false; // the failure is the reader closing its end of the pipe
    std::optional<TWallClock::time_point> stopAt_;
    TPauseClock paused_;
    std::uint64_t lostFrames_ = 0;
    std::int64_t segments_ = 0; // files begun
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
