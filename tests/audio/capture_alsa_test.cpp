// The sound-card input on the ALSA backend, through real libasound without sound hardware: a
// capture PCM defined in tests/fixtures/capture/filecap.conf that plays back a raw file; and a
// PulseAudio server started by the test, whose default source device 0 records once it runs
// (through the sound-server backend: with a server answering, its sources replace the PCMs).
#include "AuSoundCard.h"
#include "PulseServer.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int DeviceNumber(const std::string& name) {
    for (int i = 0; i < waveInGetNumDevs(); ++i) {
        if (waveInGetDevName(i) == name) {
            return i;
        }
    }
    return -1;
}

// The raw file the zs_filecap PCM reads: a 16-bit stereo counting pattern, longer than any
// capture here (past its end the plugin would repeat stale data). Cases may run side by side,
// so it is written under another name and renamed into place.
std::vector<std::uint8_t> WriteCaptureFile() {
    const auto bytes = Ramp(300000, 16, 2);
    const fs::path dir = std::getenv("ZS_TEST_TMP");
    const auto temporary = dir / ("capture-filecap.raw." + std::to_string(getpid()));
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::rename(temporary, dir / "capture-filecap.raw");
    return bytes;
}

struct FormatCase {
    int bits, channels, rate;
};

class CaptureAlsaFile : public testing::TestWithParam<FormatCase> {};

TEST_P(CaptureAlsaFile, HandsOutTheFileByteForByte) {
    const auto [bits, channels, rate] = GetParam();
    const auto file = WriteCaptureFile();
    // Listed only once its file exists: the PCM is tried when the devices are read.
    ScopedVirtualCapture devices(std::nullopt, TDeviceScan::All);
    const int number = DeviceNumber("zs_filecap");
    ASSERT_GE(number, 0) << "the test PCM is not listed; is ALSA_CONFIG_PATH set?";
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(number);
    SetFormat(*in, bits, channels, rate, 1);
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    in->CloseStream();
    const std::size_t length = bits / 8 * channels * rate;
    ASSERT_GE(bytes.size(), length);
    EXPECT_LT(bytes.size(), length + 16384);
    ASSERT_LE(bytes.size(), file.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin()))
        << "captured bytes differ from the file";
    EXPECT_EQ(in->LostFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureAlsaFile,
                         testing::Values(FormatCase{16, 2, 44100}, FormatCase{8, 1, 11025}),
                         [](const auto& test) {
                             return std::to_string(test.param.bits) + "bit_" +
                                    std::to_string(test.param.channels) + "ch_" +
                                    std::to_string(test.param.rate);
                         });

TEST(CaptureAlsaServer, RecordsTheServersToneThroughDefault) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    PulseServer server;
    ASSERT_TRUE(server.Ready()) << "the test's PulseAudio server did not start";
    ScopedVirtualCapture devices(std::nullopt, TDeviceScan::All);
    ASSERT_GE(waveInGetNumDevs(), 1);
    ASSERT_EQ(waveInGetDevName(0), "default") << "device 0 is the default capture PCM";
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(0);
    SetFormat(*in, 16, 2, 44100, 2);
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    in->CloseStream();
    ASSERT_GE(bytes.size(), 2u * 176400);
    // The server may start with a moment of silence: judge the last second.
    const std::vector<std::uint8_t> lastSecond(bytes.end() - 176400, bytes.end());
    EXPECT_NEAR(ToneFrequency(lastSecond, 2, 44100), 1000, 5);
}

} // namespace
