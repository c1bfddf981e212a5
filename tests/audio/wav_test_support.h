#pragma once

// Shared by the WAV writer's tests: files, inputs, runs through the pipeline, and the decoders
// that judge what was written.

#include "AuWave.h"
#include "MemoryInput.h"
#include "Synchronize.h"
#include "Tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace wavtest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder for the running test inside the build's scratch folder.
inline std::string TestDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* root = std::getenv("ZS_TEST_TMP");
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::filesystem::path dir =
        std::filesystem::path(root != nullptr ? root : "/tmp") / "wav" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline void Append16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Append32(Bytes& b, std::uint32_t v) {
    Append16(b, v);
    Append16(b, v >> 16);
}
inline void AppendText(Bytes& b, const char* text) {
    while (*text != '\0') {
        b.push_back(static_cast<std::uint8_t>(*text++));
    }
}

// A chunk: identifier, length and body, with the pad byte after an odd body.
inline Bytes Chunk(const char* id, const Bytes& body, bool pad = true) {
    Bytes b;
    AppendText(b, id);
    Append32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2 == 1) {
        b.push_back(0);
    }
    return b;
}

// "RIFF", the length of what follows, "WAVE" and the chunks.
inline Bytes Riff(std::initializer_list<Bytes> chunks, const char* riff = "RIFF",
                  const char* wave = "WAVE") {
    Bytes rest;
    AppendText(rest, wave);
    for (const Bytes& c : chunks) {
        rest.insert(rest.end(), c.begin(), c.end());
    }
    Bytes b;
    AppendText(b, riff);
    Append32(b, static_cast<std::uint32_t>(rest.size()));
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A "fmt " body: tag, channels, rate, average bytes, block alignment, bits [, extra].
inline Bytes FmtBody(int tag, int channels, int rate, int blockAlign, int bits,
                     int samplesPerBlock = -1) {
    Bytes b;
    Append16(b, static_cast<std::uint32_t>(tag));
    Append16(b, static_cast<std::uint32_t>(channels));
    Append32(b, static_cast<std::uint32_t>(rate));
    Append32(b, static_cast<std::uint32_t>(rate * blockAlign));
    Append16(b, static_cast<std::uint32_t>(blockAlign));
    Append16(b, static_cast<std::uint32_t>(bits));
    if (samplesPerBlock >= 0) {
        Append16(b, 2);
        Append16(b, static_cast<std::uint32_t>(samplesPerBlock));
    }
    return b;
}

inline Bytes Le32Body(std::uint32_t v) {
    Bytes b;
    Append32(b, v);
    return b;
}

// Interleaved 16-bit frames of two tones (440 Hz left, 1 kHz right at 44.1 kHz), with a phase
// that starts at `firstFrame`, so pieces of one long signal can be made separately.
inline Bytes Tone16(int frames, int channels, int rate = 44100, long firstFrame = 0,
                    double amplitude = 9000) {
    Bytes b;
    b.reserve(static_cast<std::size_t>(frames * channels * 2));
    for (long i = firstFrame; i < firstFrame + frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double f = c == 0 ? 440.0 : 1000.0;
            const double t = static_cast<double>(i) / rate;
            const auto v = static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * M_PI * f * t) +
                            amplitude / 3 * std::sin(2 * M_PI * 3.1 * f * t)));
            Append16(b, static_cast<std::uint16_t>(v));
        }
    }
    return b;
}

// Unsigned 8-bit frames: a counting pattern.
inline Bytes Count8(int frames, int channels) {
    Bytes b;
    for (int i = 0; i < frames * channels; ++i) {
        b.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
    }
    return b;
}

// An input that announces its own length at opening instead of what it holds (like a recording
// that is stopped early or whose last buffer runs past the plan).
class TAnnouncingInput : public TMemoryInput {
  public:
    TAnnouncingInput(TComponent* owner, Bytes data, std::int32_t announced, int bits = 16,
                     int channels = 2, int rate = 44100)
        : TMemoryInput(owner, std::move(data), bits, channels, rate), announced_(announced) {}
    void OpenStream() override {
        TMemoryInput::OpenStream();
        Size = announced_;
    }

  private:
    std::int32_t announced_;
};

// What one run through Run and the worker reported.
struct TRunReport {
    int dones = 0;
    int exceptions = 0;
    std::string message;
    bool exceptionBeforeDone = true;
};

// Runs `out` through Run, serving synchronised calls on this (the main) thread until OnDone.
inline TRunReport RunToEnd(TWaveOut& out) {
    TRunReport report;
    out.OnDone = [&](TComponent*) { ++report.dones; };
    out.OnThreadException = [&](TComponent*) {
        ++report.exceptions;
        report.message = out.ExceptionMessage;
        report.exceptionBeforeDone = report.dones == 0;
    };
    out.Run();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (report.dones == 0 && std::chrono::steady_clock::now() < deadline) {
        CheckSynchronize(5);
    }
    EXPECT_EQ(report.dones, 1) << "the run did not end";
    EXPECT_FALSE(out.Busy);
    return report;
}

// Writes `data` to a new (or, with foAppend, an existing) file through a whole run.
struct TWriteOptions {
    TWavType type = wtPCM;
    std::uint16_t blockSize = 512;
    int bits = 16;
    int channels = 2;
    int rate = 44100;
    TFileOutputMode mode = foRewrite;
    bool unknownSize = false;
};

inline TRunReport WriteWave(const std::string& path, const Bytes& data,
                            const TWriteOptions& o = {}) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, data, o.bits, o.channels, o.rate);
    input->unknownSize = o.unknownSize;
    input->maxBlock = 4999; // several steps, and reads that end inside a frame
    auto* out = new TWaveOut(&owner);
    out->SetWavType(o.type);
    out->SetBlockSize(o.blockSize);
    out->SetFileMode(o.mode);
    out->SetFileName(path);
    out->ConnectInput(input);
    TRunReport report = RunToEnd(*out);
    EXPECT_EQ(input->opens, input->closes);
    return report;
}

enum class TDecoder { Ffmpeg, Sox };

inline const char* Name(TDecoder d) {
    return d == TDecoder::Ffmpeg ? "ffmpeg" : "sox";
}

// Decodes a WAV file with a real decoder into raw samples of `bits` (8: unsigned, 16: signed
// little-endian). Empty when the decoder refused the file.
inline Bytes Decode(TDecoder decoder, const std::string& wav, int bits = 16) {
    const std::string raw = wav + "." + Name(decoder) + ".raw";
    std::filesystem::remove(raw);
    int rc = 0;
    if (decoder == TDecoder::Ffmpeg) {
        rc = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-f",
                      bits == 8 ? "u8" : "s16le", "-c:a", bits == 8 ? "pcm_u8" : "pcm_s16le", raw});
    } else {
        rc = RunTool({"sox", "-D", wav, "-t", "raw", "-e",
                      bits == 8 ? "unsigned-integer" : "signed-integer", "-b", std::to_string(bits),
                      "-L", raw});
    }
    return rc == 0 ? ReadFile(raw) : Bytes{};
}

// Signal-to-noise ratio in dB of `decoded` against `reference` over the reference's samples.
inline double SnrDb(const Bytes& reference, const Bytes& decoded) {
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i + 1 < reference.size() && i + 1 < decoded.size(); i += 2) {
        const double x = static_cast<std::int16_t>(Le16(reference, i));
        const double y = static_cast<std::int16_t>(Le16(decoded, i));
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

} // namespace wavtest
