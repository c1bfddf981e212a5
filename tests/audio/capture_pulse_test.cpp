// The sound-server backend against a PulseAudio server the test starts: the device list with its
// sources and monitors, recording from each, a source that comes while the program runs and one
// that goes while it records.
#include "AuSoundCard.h"
#include "AuWave.h"
#include "PulseServer.h"
#include "PumpUntil.h"
#include "Tools.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>

namespace {

using namespace std::chrono_literals;

// The two sources of the set-up besides the default (the null sink's monitor playing
// 1000 Hz), and a silent one: the monitor of a sink nothing plays into.
const std::vector<std::string> sources = {
    "module-sine-source source_name=sine660 rate=44100 frequency=660",
    "module-null-sink sink_name=quiet rate=44100"};

void FourierTransform(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const auto w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto a = x[i + k];
                const auto b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// The strongest frequency of channel 0 of 16-bit audio, from the last 16384 frames (a server may
// begin with a moment of silence), to within one bin (2.7 Hz at 44.1 kHz).
double DominantFrequency(const std::vector<std::uint8_t>& bytes, int channels, int rate) {
    constexpr std::size_t n = 16384;
    const std::size_t frameBytes = 2 * channels;
    if (bytes.size() < n * frameBytes) {
        return 0;
    }
    std::vector<std::complex<double>> x(n);
    const std::size_t first = bytes.size() / frameBytes - n;
    for (std::size_t i = 0; i < n; ++i) {
        const auto* p = bytes.data() + (first + i) * frameBytes;
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
        x[i] = window * static_cast<std::int16_t>(p[0] | p[1] << 8);
    }
    FourierTransform(x);
    std::size_t peak = 1;
    for (std::size_t k = 1; k < n / 2; ++k) {
        if (std::abs(x[k]) > std::abs(x[peak])) {
            peak = k;
        }
    }
    return static_cast<double>(peak) * rate / n;
}

class CapturePulse : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (PulseServer::Installed()) {
            server_ = new PulseServer(sources);
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        RefreshInputDevices();
    }
    void SetUp() override {
        if (!PulseServer::Installed()) {
            GTEST_SKIP() << PulseServer::SkipReason();
        }
        ASSERT_TRUE(server_->Ready()) << "the test's PulseAudio server did not start";
        RefreshInputDevices();
    }
    static PulseServer* server_;
};
PulseServer* CapturePulse::server_ = nullptr;

TEST_F(CapturePulse, ListsDefaultThenEverySourceMonitorsIncluded) {
    ScopedVirtualCapture devices("ramp");
    const auto list = waveInGetDevices();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].Backend, TWaveInBackend::Virtual) << "virtual devices come first";
    EXPECT_EQ(list[1].Name, "default");
    EXPECT_EQ(list[1].Backend, TWaveInBackend::Pulse);
    EXPECT_TRUE(list[1].Monitor) << "the default is the tone's monitor here";
    EXPECT_EQ(list[1].Description, "Default source (Monitor of Null Output)");
    const std::pair<std::string, bool> expected[] = {
        {"nullsink.monitor", true}, {"sine660", false}, {"quiet.monitor", true}};
    for (const auto& [name, monitor] : expected) {
        const int number = waveInFindDevice(name);
        ASSERT_GE(number, 2) << name;
        const auto& device = list[static_cast<std::size_t>(number)];
        EXPECT_EQ(device.Backend, TWaveInBackend::Pulse) << name;
        EXPECT_EQ(device.Monitor, monitor) << name;
        EXPECT_FALSE(device.Description.empty()) << name;
        EXPECT_EQ(device.NativeRate, 44100u) << name;
    }
    EXPECT_EQ(waveInFindDevice("hw:CARD=none"), -1);
}

struct SourceCase {
    const char* name;
    double frequency;
    int channels;
    // Whether the server tells when the first frame was captured: a monitor's sound has not been
    // played yet when it arrives (a negative latency), which gives no time.
    bool timed;
};

class CapturePulseSources : public CapturePulse, public testing::WithParamInterface<SourceCase> {};

TEST_P(CapturePulseSources, RecordsTheSourcesOwnTone) {
    const auto [name, frequency, channels, timed] = GetParam();
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(waveInFindDevice(name));
    // module-sine-source delivers in bursts of 2 s: record enough to hold one.
    SetFormat(*in, 16, channels, 44100, 3);
    const auto opened = std::chrono::steady_clock::now();
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    const auto read = std::chrono::steady_clock::now();
    // What lines two inputs up. The sine source sends two seconds at a time, which the server
    // dates anywhere in the burst: only the order of magnitude is judged.
    const auto first = in->FirstFrameTime();
    in->CloseStream();
    if (timed) {
        ASSERT_TRUE(first.has_value());
        EXPECT_GT(*first, opened - 3s);
        EXPECT_LT(*first, read);
    }
    ASSERT_GE(bytes.size(), 3u * 44100 * 2 * channels);
    EXPECT_NEAR(DominantFrequency(bytes, channels, 44100), frequency, 3);
    EXPECT_EQ(in->LostFrames(), 0u);
    EXPECT_GT(in->Level().MaxPeakDb(), -40) << "the meter sees the tone";
}

INSTANTIATE_TEST_SUITE_P(Sources, CapturePulseSources,
                         testing::Values(SourceCase{"default", 1000, 2, false},
                                         SourceCase{"nullsink.monitor", 1000, 1, false},
                                         SourceCase{"sine660", 660, 2, true}),
                         [](const auto& test) {
                             std::string name = test.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST_F(CapturePulse, SilentSourceReadsAsSilence) {
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(waveInFindDevice("quiet.monitor"));
    SetFormat(*in, 16, 1, 44100, 1);
    in->OpenStream();
    ReadAll(*in);
    in->CloseStream();
    EXPECT_EQ(in->Level().MaxPeakDb(), TLevelProbe::SilenceDb);
    EXPECT_GE(in->Level().SilentSeconds(), 0.9);
}

TEST_F(CapturePulse, SourceLoadedLaterAppearsOnTheNextListing) {
    EXPECT_EQ(waveInFindDevice("late"), -1);
    const int module = server_->Load("module-sine-source source_name=late frequency=330");
    ASSERT_GE(module, 0);
    EXPECT_EQ(waveInFindDevice("late"), -1) << "the list is kept until it is read again";
    RefreshInputDevices();
    EXPECT_GE(waveInFindDevice("late"), 0);
    server_->Unload(module);
    RefreshInputDevices();
    EXPECT_EQ(waveInFindDevice("late"), -1);
}

TEST_F(CapturePulse, MissingSourceFailsTheOpenWithItsName) {
    const int module = server_->Load("module-sine-source source_name=brief frequency=330");
    ASSERT_GE(module, 0);
    RefreshInputDevices();
    const int number = waveInFindDevice("brief");
    ASSERT_GE(number, 0);
    server_->Unload(module);
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(number);
    SetFormat(*in, 16, 2, 44100, 1);
    EXPECT_EQ(MessageOf([&] { in->OpenStream(); }),
              "Cannot open capture device 'brief': the sound server has no source 'brief'");
    EXPECT_FALSE(in->Busy);
}

// Unplugging the source ends the recording with the reason, also when it was reached as the
// default (the server would otherwise move the recording on to another source unnoticed); the
// file is finished and playable.
struct UnplugCase {
    const char* name;
    const char* device;
    const char* error;
};

void PrintTo(const UnplugCase& c, std::ostream* os) {
    *os << c.name;
}

class CapturePulseUnplugged : public CapturePulse, public testing::WithParamInterface<UnplugCase> {
  protected:
    void TearDown() override {
        if (server_ != nullptr && server_->Ready()) {
            server_->Pactl("set-default-source nullsink.monitor");
        }
    }
};

TEST_P(CapturePulseUnplugged, EndsTheRunWithAPlayableFile) {
    const UnplugCase& c = GetParam();
    const int module =
        server_->Load("module-null-sink sink_name=plug rate=44100 format=s16le channels=2");
    ASSERT_GE(module, 0);
    const int tone = server_->Load("module-sine sink=plug frequency=440");
    ASSERT_GE(tone, 0);
    ASSERT_TRUE(server_->Pactl("set-default-source plug.monitor").second);
    RefreshInputDevices();
    const auto file = std::filesystem::path(std::getenv("ZS_TEST_TMP")) /
                      ("pulse-unplugged-" + std::to_string(getpid()) + ".wav");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    auto* out = new TWaveOut(&owner);
    out->ConnectInput(in);
    int dones = 0;
    std::vector<std::string> errors;
    out->OnDone = [&](TComponent*) { ++dones; };
    out->OnThreadException = [&](TComponent*) { errors.push_back(out->ExceptionMessage); };
    out->SetFileName(file.string());
    in->SetBaseChannel(waveInFindDevice(c.device));
    SetFormat(*in, 16, 2, 44100, 30);
    out->Run();
    ASSERT_TRUE(PumpUntil([&] { return in->Position > 4 * 16384; }));
    server_->Unload(tone);
    server_->Unload(module);
    ASSERT_TRUE(PumpUntil([&] { return dones == 1; }, 20s)) << "the run did not end";
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_FALSE(in->Busy);
    auto stream = Probe(file.string(), "stream=codec_name,duration");
    EXPECT_EQ(stream["codec_name"], "pcm_s16le");
    ASSERT_FALSE(stream["duration"].empty());
    const double seconds = std::stod(stream["duration"]);
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 30);
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CapturePulseUnplugged,
    testing::Values(UnplugCase{"ChosenByName", "plug.monitor",
                               "Capture device 'plug.monitor' failed: the sound source "
                               "'plug.monitor' has gone (unplugged or removed)"},
                    UnplugCase{"TheDefault", "default",
                               "Capture device 'default' failed: the sound source 'plug.monitor' "
                               "(the default source) has gone (unplugged or removed)"}));

} // namespace
