// The sound-card input on virtual devices: the device list, the bytes it hands out, the end of
// its stream and its errors. Failing devices, timing and the pipeline: capture_test_faults.cpp.
#include "AuSoundCard.h"
#include "VirtualDeviceEntry.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The entry string is split at semicolons, and the empty entry between "dead" and "refuse" takes
// no number: "refuse" is device 3, not 4. The blank before "tone" is dropped from its name.
TEST(CaptureDevices, VirtualDevicesComeFirstInTheirOrderAndNullIsNeverListed) {
    ScopedVirtualCapture devices("ramp; tone:freq=1000,amp=0.25;dead;;refuse");
    // At least four, not exactly four, because the machine's own capture devices may follow the
    // virtual ones.
    ASSERT_GE(waveInGetNumDevs(), 4);
    EXPECT_EQ(waveInGetDevName(0), "ramp");
    EXPECT_EQ(waveInGetDevName(1), "tone:freq=1000,amp=0.25");
    EXPECT_EQ(waveInGetDevName(2), "dead");
    EXPECT_EQ(waveInGetDevName(3), "refuse");
    // The count itself is the first number past the end. Numbers out of range give an empty name,
    // not an error; -1 is left out here because it means the default device.
    EXPECT_EQ(waveInGetDevName(waveInGetNumDevs()), "");
    EXPECT_EQ(waveInGetDevName(-2), "");

    // Opened while the first scope is still alive, so this also checks that the new setting
    // replaces the earlier list: "ramp" must be gone.
    ScopedVirtualCapture none(std::nullopt);
    for (int i = 0; i < waveInGetNumDevs(); ++i) {
        EXPECT_NE(waveInGetDevName(i), "null");
        EXPECT_NE(waveInGetDevName(i), "ramp");
    }
}

TEST(CaptureDevices, ParsesEntriesAndExplainsMalformedOnes) {
    // The blank after a comma is skipped, since " amp=0.25" still sets Amp, but a blank inside a
    // path is part of it.
    const auto entries = ParseVirtualCapture(
        "tone;tone:freq=1000, amp=0.25,speed=0;ramp:speed=2.5;file:path=/x/a b.wav;dead;refuse;"
        "tone:ppm=-250");
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0].Kind, TVirtualKind::Tone);
    // A bare "tone" shows the defaults: 440 Hz, half amplitude, real-time speed.
    EXPECT_EQ(entries[0].Freq, 440);
    EXPECT_EQ(entries[0].Amp, 0.5);
    EXPECT_EQ(entries[0].Speed, 1);
    EXPECT_EQ(entries[1].Freq, 1000);
    EXPECT_EQ(entries[1].Amp, 0.25);
    EXPECT_EQ(entries[1].Speed, 0);
    EXPECT_EQ(entries[2].Kind, TVirtualKind::Ramp);
    EXPECT_EQ(entries[2].Speed, 2.5);
    EXPECT_EQ(entries[3].Path, "/x/a b.wav");
    EXPECT_EQ(entries[4].Kind, TVirtualKind::Dead);
    EXPECT_EQ(entries[5].Kind, TVirtualKind::Refuse);
    // Giving ppm is what sets OwnClock; an entry without it leaves the flag false.
    EXPECT_FALSE(entries[0].OwnClock);
    EXPECT_TRUE(entries[6].OwnClock);
    EXPECT_EQ(entries[6].Ppm, -250);
    for (const auto& device : entries) {
        EXPECT_EQ(device.Error, "") << device.Text;
    }

    // Each row pairs an entry with the reason expected after the common prefix. The ppm limits are
    // exclusive, so 100000 itself is refused, and keys are checked per kind: freq is valid for a
    // tone but unknown for a ramp.
    const std::pair<const char*, const char*> bad[] = {
        {"hum", "unknown kind 'hum' (tone, ramp, file, dead or refuse)"},
        {"tone:freq=abc", "bad value 'abc' for freq (Hz, above 0)"},
        {"tone:amp=1.5", "bad value '1.5' for amp (0 to 1)"},
        {"ramp:speed=-1", "bad value '-1' for speed (a number, 0 or more)"},
        {"tone:ppm=100000",
         "bad value '100000' for ppm (parts per million, between -100000 and 100000)"},
        {"ramp:loseat=-1", "bad value '-1' for loseat (seconds, 0 or more)"},
        {"ramp:freq=440", "unknown key 'freq'"},
        {"ramp:speed", "expected key=value, found 'speed'"},
        {"file", "a file device needs path="},
    };
    for (const auto& [text, reason] : bad) {
        const auto parsed = ParseVirtualCapture(text);
        // A malformed entry is still returned, carrying its Error, rather than dropped. The
        // assertion also guards the access to parsed[0].
        ASSERT_EQ(parsed.size(), 1u) << text;
        EXPECT_EQ(parsed[0].Error,
                  std::string("ZS_VIRTUAL_CAPTURE entry '") + text + "': " + reason);
    }
}

struct FormatCase {
    int bits, channels, rate;
};

class CaptureRamp : public testing::TestWithParam<FormatCase> {};

// Every byte handed out is the pattern, in order, and the stream ends after the whole buffer
// that reaches the recording length.
TEST_P(CaptureRamp, HandsOutThePatternInOrderUpToTheLength) {
    const auto [bits, channels, rate] = GetParam();
    ScopedVirtualCapture devices("ramp:speed=0");
    TComponent owner(nullptr);
    // The input belongs to owner and is not deleted here. As owner is declared after devices, it
    // is destroyed first, while the virtual devices are still set up.
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, bits, channels, rate, 1);
    in->OpenStream();
    const std::int32_t length = bits / 8 * channels * rate;
    EXPECT_EQ(in->RecordBytes(), length);
    EXPECT_EQ(in->Size, length);
    // The limit only stops a stream that fails to end; the largest case here hands out 180224
    // bytes.
    const auto bytes = ReadAll(*in, 1 << 24);
    const std::size_t buffer = TAudioIn::DeviceBufferBytesFor(bits, channels, rate);
    // Rounds the length up to whole buffers. For 16-bit stereo at 44100 Hz, 176400 bytes in
    // buffers of 16384 need 11 buffers, so 180224 bytes.
    const std::size_t whole = (length + buffer - 1) / buffer * buffer;
    ASSERT_EQ(bytes.size(), whole) << "whole buffers up to the one that reaches the length";
    // Ramp counts frames, not bytes, hence the division by the frame size: 180224 / 4 = 45056
    // frames.
    EXPECT_EQ(bytes, Ramp(whole / (bits / 8 * channels), bits, channels));
    // Position counts the bytes handed out, so it can end above Size.
    EXPECT_EQ(in->Position, static_cast<std::int32_t>(whole));
    in->CloseStream();
    EXPECT_FALSE(in->Busy);
    EXPECT_EQ(in->Position, static_cast<std::int32_t>(whole)) << "progress stays readable";
    EXPECT_EQ(in->LostFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureRamp,
                         testing::Values(FormatCase{8, 1, 11025}, FormatCase{8, 1, 22050},
                                         FormatCase{8, 1, 44100}, FormatCase{8, 2, 11025},
                                         FormatCase{8, 2, 22050}, FormatCase{8, 2, 44100},
                                         FormatCase{16, 1, 11025}, FormatCase{16, 1, 22050},
                                         FormatCase{16, 1, 44100}, FormatCase{16, 2, 11025},
                                         FormatCase{16, 2, 22050}, FormatCase{16, 2, 44100}),
                         [](const auto& test) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, for example 16bit_2ch_44100.
                             return std::to_string(test.param.bits) + "bit_" +
                                    std::to_string(test.param.channels) + "ch_" +
                                    std::to_string(test.param.rate);
                         });

TEST(CaptureStream, PartialReadsContinueAtTheNextByte) {
    ScopedVirtualCapture devices("ramp:speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 2, 22050, 2);
    in->OpenStream();
    // A fixed seed repeats the same request sizes on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes;
    std::int32_t leftInBuffer = 0;
    for (;;) {
        const auto wanted = std::uniform_int_distribution<std::int32_t>(1, 20000)(random);
        std::uint8_t* buffer = nullptr;
        // The count goes in as the bytes wanted and comes back as the bytes delivered; 0 means the
        // stream has ended.
        std::int32_t got = wanted;
        in->ReadData(buffer, got);
        if (got == 0) {
            break;
        }
        if (leftInBuffer == 0) {
            leftInBuffer = TAudioIn::DeviceBufferBytesFor(16, 2, 22050); // the next filled buffer
        }
        // Exactly what was asked, but never past the end of the filled buffer.
        ASSERT_EQ(got, std::min(wanted, leftInBuffer));
        leftInBuffer -= got;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    in->CloseStream();
    const std::size_t length = 2 * 2 * 2 * 22050;
    EXPECT_GE(bytes.size(), length);
    // The last read can start at most one byte below the length, at 176399, and adds at most
    // 20000, giving 196399.
    EXPECT_LT(bytes.size(), length + 20000) << "the end test comes at the start of a read";
    // The total may end inside a frame. The division rounds down, so one more frame is generated
    // and the surplus is cut off.
    auto expected = Ramp(bytes.size() / 4 + 1, 16, 2);
    expected.resize(bytes.size());
    EXPECT_EQ(bytes, expected);
}

TEST(CaptureStream, RecordingLengthEdgeCases) {
    ScopedVirtualCapture devices("ramp:speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    EXPECT_EQ(in->Size, -1) << "unknown size before the first open";
    EXPECT_EQ(in->RecTime(), 600);
    EXPECT_EQ(in->GetDurationSeconds(), 600);

    // RecTime 0: the first read already ends the stream.
    SetFormat(*in, 16, 2, 44100, 0);
    in->OpenStream();
    EXPECT_EQ(in->Size, 0);
    EXPECT_TRUE(ReadAll(*in).empty());
    in->CloseStream();

    // 8-bit mono at 11025 Hz for 1 s: the buffer of 1102 bytes that reaches the 11025-byte length
    // is handed out whole, one frame short of a tenth of a second over it.
    SetFormat(*in, 8, 1, 11025, 1);
    in->OpenStream();
    // Ten buffers make 11020 bytes, 5 short of the length, so an eleventh is handed out.
    EXPECT_EQ(ReadAll(*in).size(), 11u * 1102);
    EXPECT_EQ(in->Position, 11 * 1102);
    in->CloseStream();

    // A negative RecTime gives a negative length: the stream ends only when it is closed.
    SetFormat(*in, 16, 1, 8000, -5);
    in->OpenStream();
    EXPECT_EQ(in->Size, -80000);
    // The limit ends this loop, as the stream itself would not: 64000 bytes are 4 s of sound.
    EXPECT_EQ(ReadAll(*in, 40 * 1600).size(), 40u * 1600); // buffers of 100 ms at 8000 Hz
    in->CloseStream();
    EXPECT_FALSE(in->Busy);

    // The length is fixed when the stream opens.
    SetFormat(*in, 16, 2, 44100, 1);
    in->OpenStream();
    // Both setters are accepted while the stream is open but apply to a later open. Had they
    // counted now, the length would be 100 * 8000 * 4 = 3200000 bytes.
    in->SetRecTime(100);
    in->SetInSampleRate(8000);
    EXPECT_EQ(ReadAll(*in).size(), 11u * 16384);
    in->CloseStream();
}

TEST(CaptureStream, TooLongARecordingIsRefusedNotWrapped) {
    ScopedVirtualCapture devices("ramp:speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    // One second is 176400 bytes, so 12173 s make 2147317200. One second more gives 2147493600,
    // above the signed 32-bit maximum.
    SetFormat(*in, 16, 2, 44100, 12173);
    in->OpenStream();
    EXPECT_EQ(in->RecordBytes(), 2147317200) << "the longest that fits";
    in->CloseStream();
    SetFormat(*in, 16, 2, 44100, 12174);
    EXPECT_EQ(MessageOf([&] { in->OpenStream(); }),
              "Cannot record 12174 s of 16-bit sound with 2 channels at 44100 Hz: the recording "
              "would exceed 2147483647 bytes");
    EXPECT_FALSE(in->Busy);
}

TEST(CaptureErrors, EveryMisuseHasItsMessage) {
    ScopedVirtualCapture devices("ramp:speed=0;ramp:speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    std::uint8_t* buffer = nullptr;
    std::int32_t bytes = 100;
    EXPECT_EQ(MessageOf([&] { in->ReadData(buffer, bytes); }), "The Stream is not opened");

    // Real devices may add to the two virtual ones, so the first unavailable number is taken from
    // the count.
    const int count = waveInGetNumDevs();
    EXPECT_EQ(MessageOf([&] { in->SetBaseChannel(count); }),
              "Channel " + std::to_string(count) + " is not available");
    // A valid channel is set between two refused ones, so the later check for 1 cannot pass on a
    // value that was never changed.
    EXPECT_EQ(MessageOf([&] { in->SetBaseChannel(1); }), "(nothing raised)");
    EXPECT_EQ(MessageOf([&] { in->SetBaseChannel(count + 5); }),
              "Channel " + std::to_string(count + 5) + " is not available");
    EXPECT_EQ(in->BaseChannel(), 1) << "a refused channel keeps the old one";

    SetFormat(*in, 16, 2, 44100, 1);
    in->OpenStream();
    EXPECT_EQ(MessageOf([&] { in->OpenStream(); }), "The component is busy");
    // Channel 0 exists, so this refusal comes from the open stream and not from the number.
    EXPECT_EQ(MessageOf([&] { in->SetBaseChannel(0); }), "Component is buisy");
    EXPECT_EQ(ReadAll(*in).size(), 11u * 16384) << "the open stream is unharmed";
    in->CloseStream();
    EXPECT_EQ(MessageOf([&] { in->ReadData(buffer, bytes); }), "The Stream is not opened");

    // The check is signed: a negative number passes and the device refuses it (-1 is the
    // default device).
    EXPECT_EQ(MessageOf([&] { in->SetBaseChannel(-2); }), "(nothing raised)");
    EXPECT_EQ(MessageOf([&] { in->OpenStream(); }),
              "Cannot open capture device number -2: there is no such device");
    EXPECT_FALSE(in->Busy);
}

TEST(CaptureErrors, WithoutAnyDeviceChannelZeroIsNotAvailable) {
    // Without the test PCM that the test environment adds to the ALSA configuration.
    const std::string testConfig =
        std::getenv("ALSA_CONFIG_PATH") ? std::getenv("ALSA_CONFIG_PATH") : "";
    setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf", 1);
    ScopedVirtualCapture devices(std::nullopt, TDeviceScan::All);
    const int count = waveInGetNumDevs();
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    const auto message = MessageOf([&] { in->SetBaseChannel(0); });
    // Restored before any check, since GTEST_SKIP returns from the test and would leave later
    // tests with the changed configuration. The count and the message are therefore collected
    // first.
    setenv("ALSA_CONFIG_PATH", testConfig.c_str(), 1);
    if (count != 0) {
        GTEST_SKIP() << "this machine has a capture device";
    }
    EXPECT_EQ(message, "Channel 0 is not available");
}

} // namespace
