// The writer on the real encoder library, judged by real decoders (ffprobe, ffmpeg, mpg123).

#include "mp3_test_support.h"

#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace mp3test;

// Gives raw 16-bit samples from standard output. The channel count is only used to split the
// interleaved samples, so it must be the file's count and not the input's.
Decoded DecodeWithFfmpeg(const std::string& path, int channels) {
    return ToSamples(ToolOutput({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le",
                                 "-acodec", "pcm_s16le", "-"}),
                     channels);
}

// A second, independent decoder, so that a file which only one of them accepts does not pass. It
// returns the same 16-bit form as DecodeWithFfmpeg, and both results go through the same checks.
Decoded DecodeWithMpg123(const std::string& path, int channels) {
    return ToSamples(ToolOutput({"mpg123", "-q", "-e", "s16", "-s", path}), channels);
}

// Samples per channel in one MPEG-1 Layer III frame. The files expected here are at 32000, 44100
// or 48000 Hz, all MPEG-1 rates, so the one value fits them all; at 44100 Hz it is about 26 ms.
constexpr long kMp3FrameSamples = 1152;

// The rate, channels and bits describe the input; fileChannels and fileRate are what the finished
// file must have, which can differ through the mode or a change of rate. The default for seconds
// lets a case leave it out.
struct ToneCase {
    const char* name;
    int rate, channels, bits;
    TMP3Mode mode;
    TMP3SampleRate sampleRate;
    std::int32_t maxBlock;
    int fileChannels, fileRate;
    double seconds = 1.0;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp3Tones : public testing::TestWithParam<ToneCase> {};

TEST_P(Mp3Tones, DecodeToTheToneAtTheExpectedFormat) {
    const ToneCase& c = GetParam();
    const double seconds = c.seconds;
    // Different tones left and right show that the channels keep their places.
    const std::vector<double> hertz =
        c.fileChannels == 2 ? std::vector<double>{1000, 1500} : std::vector<double>{1000, 1000};
    TComponent owner(nullptr);
    auto* out = new TMP3Out(&owner);
    out->SetMode(c.mode);
    out->SetSampleRate(c.sampleRate);
    const std::string path = ScratchPath("tone.mp3");
    // The tones were chosen by the file's channel count. StereoInModeMono therefore feeds 1000 Hz
    // on both sides, and the mix down to one channel is still a single tone that can be measured.
    ASSERT_EQ(WriteThrough(*out, Tone(c.bits, c.channels, c.rate, seconds, hertz), c.bits,
                           c.channels, c.rate, c.maxBlock, path),
              std::vector<std::string>{"done"});

    auto stream = Probe(path, "stream=codec_name,sample_rate,channels");
    EXPECT_EQ(stream["codec_name"], "mp3");
    EXPECT_EQ(stream["channels"], std::to_string(c.fileChannels));
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.fileRate));

    // Counted at the file's rate, since that is what the decoders give back: 3 s of 11025 Hz input
    // in a 32000 Hz file is 96000 frames.
    const long expectedFrames = std::lround(seconds * c.fileRate);
    for (const auto& [decoder, decoded] :
         {std::pair{"ffmpeg", DecodeWithFfmpeg(path, c.fileChannels)},
          std::pair{"mpg123", DecodeWithMpg123(path, c.fileChannels)}}) {
        // Puts the decoder's name into every failure message of this pass.
        SCOPED_TRACE(decoder);
        // Nothing lost or doubled: the tone lasts as long as the input, within one frame.
        EXPECT_GE(static_cast<long>(decoded.Frames()), expectedFrames);
        for (int ch = 0; ch < c.fileChannels; ++ch) {
            EXPECT_NEAR(ToneFrames(decoded, ch), expectedFrames, kMp3FrameSamples)
                << "channel " << ch;
            // The tolerance of 1 % is 10 Hz at 1000 and 15 Hz at 1500, so swapped channels, 500 Hz
            // off, cannot slip through.
            EXPECT_NEAR(ToneHertz(decoded, ch, c.fileRate), hertz[static_cast<std::size_t>(ch)],
                        hertz[static_cast<std::size_t>(ch)] * 0.01)
                << "channel " << ch;
        }
    }
}

// Larger than any input here, so the size of each read is left to what the writer asks for.
constexpr std::int32_t kWhole = 1 << 30;

// Inputs at 11025 and 22050 Hz are expected at 32000 Hz, with srDefault as well as with sr48kHz,
// while 44100 Hz inputs follow the rate that is set. The last two numbers before the optional
// seconds are the file's channels and rate.
const ToneCase kToneCases[] = {
    // Whole 16384-byte blocks of 1.5 s, more MP3 data than one encoder call may give at once.
    {"Mono8Bit11025", 11025, 1, 8, TMP3Mode::STEREO, srDefault, kWhole, 1, 32000, 3.0},
    {"Mono16Bit11025", 11025, 1, 16, TMP3Mode::STEREO, srDefault, kWhole, 1, 32000},
    {"Stereo8Bit11025", 11025, 2, 8, TMP3Mode::STEREO, srDefault, kWhole, 2, 32000},
    {"Stereo16Bit11025", 11025, 2, 16, TMP3Mode::STEREO, srDefault, kWhole, 2, 32000},
    {"Mono8Bit22050", 22050, 1, 8, TMP3Mode::STEREO, sr48kHz, kWhole, 1, 32000},
    {"Mono16Bit22050", 22050, 1, 16, TMP3Mode::STEREO, sr48kHz, kWhole, 1, 32000},
    {"Stereo8Bit22050", 22050, 2, 8, TMP3Mode::JOINT_STEREO, sr48kHz, kWhole, 2, 32000},
    {"Stereo16Bit22050", 22050, 2, 16, TMP3Mode::JOINT_STEREO, sr48kHz, kWhole, 2, 32000},
    {"Mono8Bit44100", 44100, 1, 8, TMP3Mode::STEREO, srDefault, kWhole, 1, 44100},
    {"Mono16Bit44100", 44100, 1, 16, TMP3Mode::STEREO, srDefault, kWhole, 1, 44100},
    {"Stereo8Bit44100", 44100, 2, 8, TMP3Mode::STEREO, srDefault, kWhole, 2, 44100},
    {"Stereo16Bit44100", 44100, 2, 16, TMP3Mode::STEREO, srDefault, kWhole, 2, 44100},
    // The recorder window's setting.
    {"StereoInModeMono", 44100, 2, 16, TMP3Mode::MONO, srDefault, kWhole, 1, 44100},
    {"OutputRate32k", 44100, 2, 16, TMP3Mode::STEREO, sr32kHz, kWhole, 2, 32000},
    {"OutputRate44k", 44100, 2, 16, TMP3Mode::STEREO, sr41kHz, kWhole, 2, 44100},
    {"OutputRate48k", 44100, 1, 16, TMP3Mode::STEREO, sr48kHz, kWhole, 1, 48000},
    // Blocks that end inside a frame.
    {"OddBlocks", 44100, 2, 16, TMP3Mode::STEREO, srDefault, 1001, 2, 44100},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mp3Tones, testing::ValuesIn(kToneCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Mp3File, TagTextsReadBack) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Tone(16, 1, 22050, 0.5, {440}), 16, 1, 22050);
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    const std::string path = ScratchPath("tags.mp3");
    out->SetFileName(path);
    out->SetId3TagTitle("Perché no");
    out->SetId3TagAlbum("Prove");
    out->SetId3TagYear("2024");
    out->SetId3TagTrack("7");
    out->SetId3TagComment("registrato");
    out->SetId3TagGenre("Rock");
    ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
    auto tags = Probe(path, "format_tags");
    EXPECT_EQ(tags["TAG:title"], "Perché no");
    // The artist is the one text not set above. It is looked up with count because indexing would
    // give an empty string both for a missing tag and for an empty one.
    EXPECT_EQ(tags.count("TAG:artist"), 0u) << "an empty text gives no tag";
    EXPECT_EQ(tags["TAG:album"], "Prove");
    EXPECT_EQ(tags["TAG:date"], "2024");
    EXPECT_EQ(tags["TAG:track"], "7");
    EXPECT_EQ(tags["TAG:comment"], "registrato");
    EXPECT_EQ(tags["TAG:genre"], "Rock");
    EXPECT_EQ(tags["TAG:encoder"], EncoderName());
    // The tag stands before the first frame, where a cut-off file still has it.
    std::ifstream file(path, std::ios::binary);
    // Filled with zero bytes first, so a file shorter than three bytes fails the comparison.
    std::string head(3, '\0');
    file.read(head.data(), 3);
    EXPECT_EQ(head, "ID3");
}

// Frame sizes give the bit rate of each frame: size = 144 000 × kbit/s ÷ rate (+1 padding).
TEST(Mp3File, VbrStaysWithinTheExchangedBounds) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Tone(16, 2, 44100, 1.0, {1000, 1500}), 16, 2, 44100);
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    const std::string path = ScratchPath("vbr.mp3");
    out->SetFileName(path);
    out->SetEnableVBR(true);
    out->SetWriteVBRHeader(true);
    out->SetVBRQuality(ql0);
    // The bounds are given the wrong way round on purpose. After the run the getters must show
    // them exchanged, 128 and 256, and the frames must keep to that range.
    out->SetVBRMinBitrate(256);
    out->SetVBRMaxBitrate(128);
    ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
    EXPECT_EQ(out->VBRMinBitrate(), 128);
    EXPECT_EQ(out->VBRMaxBitrate(), 256);
    const std::string packets =
        ToolOutput({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                    "packet=size", "-of", "csv=p=0", path});
    std::istringstream in(packets);
    std::string line;
    int frames = 0;
    while (std::getline(in, line)) {
        // The packets that carry the trimming of the encoder's delay and padding add a line.
        if (line.empty()) {
            continue;
        }
        // Turns the formula above around. A 128 kbit/s frame has 417 or 418 bytes, which gives
        // 127.7 or 128.0; a 256 kbit/s frame has 835 or 836, which gives 255.7 or 256.0. The
        // limits below leave room for this rounding.
        const double kbps = std::stoi(line) * 44100.0 / 144000.0;
        EXPECT_GE(kbps, 127.5) << "frame " << frames;
        EXPECT_LE(kbps, 257.0) << "frame " << frames;
        ++frames;
    }
    // 44100 / 1152 is 38.3. The count also catches an empty packet list, for which the loop would
    // check nothing.
    EXPECT_GE(frames, 38); // one second at 1152 samples a frame
    const Decoded decoded = DecodeWithMpg123(path, 2);
    EXPECT_NEAR(ToneHertz(decoded, 0, 44100), 1000, 10);
    EXPECT_NEAR(ToneHertz(decoded, 1, 44100), 1500, 15);
}

// An input that holds its reader after the first block until the test lets it go, so that a run
// is under way while the test acts.
class THeldInput : public TMemoryInput {
  public:
    using TMemoryInput::TMemoryInput;
    // Runs on the reader's side. The first read passes; the second sets held_ and sleeps until
    // Release. The lock ends with the block, so the actual read is done without it.
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        if (reads == 1) {
            std::unique_lock lock(m_);
            held_ = true;
            cv_.notify_all();
            // The condition is tested before sleeping and after each wake-up, so a Release that
            // came earlier is not missed and a spurious wake-up does not let the reader through.
            cv_.wait(lock, [&] { return released_; });
        }
        TMemoryInput::ReadData(Buffer, Bytes);
    }
    // Gives false if the second read is not reached within 30 s, so a run that never starts fails
    // the test instead of hanging it.
    bool WaitUntilHeld() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
    }
    // Lets the reader go for good. Calling it again is harmless, which ReleaseOnExit relies on, as
    // it releases inputs the test has already let go.
    void Release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    // Both flags are read and written under m_, and each goes from false to true once and never
    // back.
    bool held_ = false;
    bool released_ = false;
};

// Two writers share the one binding; whichever goes first, the other goes on encoding.
class Mp3SharedBinding : public testing::TestWithParam<bool> {};

TEST_P(Mp3SharedBinding, TheOtherWriterFinishesItsFile) {
    const bool destroyFirst = GetParam();
    TComponent owner(nullptr);
    const double seconds = 3.0;
    // Locals are destroyed in reverse order, so releaseOnExit, declared after the writers, frees
    // the inputs before the writers' destructors run. Keep that order, or a failed ASSERT could
    // leave a destructor waiting for a held reader.
    std::unique_ptr<TMP3Out> writers[2];
    THeldInput* inputs[2] = {};
    std::string paths[2];
    RunEvents events[2];
    struct ReleaseOnExit { // a failed check must not leave a writer held
        THeldInput** inputs;
        ~ReleaseOnExit() {
            for (int i = 0; i < 2; ++i) {
                // The pointers start as null, so leaving before both inputs exist is fine.
                if (inputs[i] != nullptr) {
                    inputs[i]->Release();
                }
            }
        }
    } releaseOnExit{inputs};
    for (int i = 0; i < 2; ++i) {
        inputs[i] = new THeldInput(&owner, Tone(16, 1, 22050, seconds, {440}), 16, 1, 22050);
        // 3 s of 16-bit mono at 22050 Hz is 132300 bytes, about 33 blocks of 4096. A run held at
        // its second read thus still has most of its sound ahead.
        inputs[i]->maxBlock = 4096;
        writers[i] = std::make_unique<TMP3Out>(&owner);
        writers[i]->ConnectInput(inputs[i]);
        paths[i] = ScratchPath("shared" + std::to_string(i) + ".mp3");
        writers[i]->SetFileName(paths[i]);
        // The events are watched before Run, so none can come before there is someone to record
        // it.
        Watch(*writers[i], events[i]);
        writers[i]->Run();
    }
    for (THeldInput* input : inputs) {
        // Only when both inputs are held are both runs known to be under way; destroying a writer
        // earlier might hit one that had not begun to read.
        ASSERT_TRUE(input->WaitUntilHeld());
    }
    const int gone = destroyFirst ? 0 : 1;
    const int kept = 1 - gone;
    ASSERT_TRUE(writers[kept]->Busy);
    // Let the writer that goes read on while it is being destroyed.
    std::thread releaser([&] {
        // The pause gives the main thread time to enter the destructor below while the reader is
        // still held. The release must come from another thread, because the main one is busy
        // inside reset.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inputs[gone]->Release();
    });
    writers[gone].reset();
    // The thread uses this test's locals by reference and must end before they do; destroying a
    // std::thread that was not joined also terminates the program.
    releaser.join();
    EXPECT_TRUE(events[gone].events.empty()) << "a destroyed writer sends no OnDone";
    // The binding must outlive the first writer while the second still needs it, and be let go
    // only with the last one, as the check after the second reset shows.
    EXPECT_TRUE(LameBound());
    // Released only now, so everything after its first block is encoded when the other writer is
    // already gone.
    inputs[kept]->Release();
    ASSERT_TRUE(PumpUntil([&] { return events[kept].Done(); }));
    EXPECT_EQ(events[kept].events, std::vector<std::string>{"done"});
    writers[kept].reset();
    EXPECT_FALSE(LameBound());

    // Both files are complete MP3 streams: the destroyed writer's run was finished, not cut.
    const Decoded whole = DecodeWithFfmpeg(paths[kept], 1);
    // The 22050 Hz input becomes a 32000 Hz file, so 3 s must give at least 96000 frames.
    EXPECT_GE(static_cast<long>(whole.Frames()), std::lround(seconds * 32000));
    EXPECT_NEAR(ToneHertz(whole, 0, 32000), 440, 5);
    EXPECT_EQ(Probe(paths[gone], "stream=codec_name")["codec_name"], "mp3");
}

// Bool runs the test with false and true, so the binding is tried with the first-started writer
// going first and with the second.
INSTANTIATE_TEST_SUITE_P(Order, Mp3SharedBinding, testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "FirstGoesFirst" : "SecondGoesFirst");
});

} // namespace
