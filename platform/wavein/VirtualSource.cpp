/*
 * Makes the sound of a virtual capture device: a counting ramp, a sine tone or the data of a WAV
 * file, as interleaved PCM frames. MakeVirtualSource picks the source by the device's kind; for a
 * file, OpenWaveFile first walks the chunks and compares the format, then hands over the open
 * stream. Fill and Skip advance the same position, so lost frames leave a gap in the sound instead
 * of delaying it. The sources take no lock, so calls on one source must not overlap.
 */
#include "VirtualSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace {

// 8-bit PCM is unsigned with its middle at 128; 16-bit PCM is signed, so its silence is 0.
std::uint8_t SilenceByte(const TWaveFormat& format) {
    return format.wBitsPerSample == 8 ? 0x80 : 0x00;
}

// Sample n of every channel holds n modulo the sample range, so loss, repeats and reordering show.
class TRampSource : public TVirtualSource {
  public:
    explicit TRampSource(const TWaveFormat& format) : format_(format) {}
    void Fill(std::uint8_t* dest, std::uint64_t frames) override {
        // The count is cut to the sample size, low byte first: frame 300 becomes 44 in 8 bits (300
        // - 256) and the bytes 0x2C 0x01 in 16.
        for (std::uint64_t i = 0; i < frames; ++i, ++frame_) {
            for (int c = 0; c < format_.nChannels; ++c) {
                *dest++ = static_cast<std::uint8_t>(frame_);
                if (format_.wBitsPerSample == 16) {
                    *dest++ = static_cast<std::uint8_t>(frame_ >> 8);
                }
            }
        }
    }
    void Skip(std::uint64_t frames) override { frame_ += frames; }

  private:
    const TWaveFormat format_;
    std::uint64_t frame_ = 0;
};

class TToneSource : public TVirtualSource {
  public:
    // A clock `ppm` fast takes more frames per second of sound: the tone is lower per frame.
    TToneSource(const TWaveFormat& format, double freq, double amp, double ppm)
        : format_(format), freq_(freq), step_(freq / (format.nSamplesPerSec * (1 + ppm / 1e6))),
          amp_(amp) {}
    void Fill(std::uint8_t* dest, std::uint64_t frames) override {
        for (std::uint64_t i = 0; i < frames; ++i) {
            // Taken before the phase moves on, so the first frame after a Seek has exactly the
            // phase that was set.
            const double s = amp_ * std::sin(2 * std::numbers::pi * phase_);
            Advance(1);
            for (int c = 0; c < format_.nChannels; ++c) {
                // With s at 0.5 the sample is 192 in 8 bits and 16384 in 16.
                if (format_.wBitsPerSample == 8) {
                    *dest++ = static_cast<std::uint8_t>(std::lround(128 + 127 * s));
                } else {
                    const auto v = static_cast<std::int16_t>(std::lround(32767 * s));
                    *dest++ = static_cast<std::uint8_t>(v);
                    *dest++ = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
                }
            }
        }
    }
    void Skip(std::uint64_t frames) override { Advance(frames); }
    // Uses freq_ and not step_, because `seconds` is shared-clock time, to which ppm does not
    // apply: 1000 Hz at 0.00025 s gives phase 0.25.
    void Seek(double seconds) override { phase_ = std::fmod(freq_ * seconds, 1.0); }

  private:
    void Advance(std::uint64_t frames) {
        // Keeping only the fraction of a cycle holds the phase small, so the sine stays precise on
        // a long run.
        phase_ = std::fmod(phase_ + step_ * static_cast<double>(frames), 1.0);
    }
    const TWaveFormat format_;
    const double freq_;
    const double step_; // cycles per frame
    const double amp_;
    double phase_ = 0;
};

// The top byte is made unsigned before its shift, since as an int it could reach the sign bit.
std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t LittleEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string Describe(int bits, int channels, std::uint32_t rate) {
    const auto layout = channels == 1   ? std::string("mono")
                        : channels == 2 ? std::string("stereo")
                                        : std::to_string(channels) + "-channel";
    return std::to_string(bits) + "-bit " + layout + " at " + std::to_string(rate) + " Hz";
}

// The data bytes of a PCM WAV file as they are, then silence.
class TFileSource : public TVirtualSource {
  public:
    TFileSource(const TWaveFormat& format, std::ifstream file, std::uint64_t dataStart,
                std::uint64_t dataBytes)
        : format_(format), file_(std::move(file)), dataStart_(dataStart), dataBytes_(dataBytes) {
        file_.seekg(static_cast<std::streamoff>(dataStart_));
    }
    void Fill(std::uint8_t* dest, std::uint64_t frames) override {
        const auto wanted = frames * format_.nBlockAlign;
        // The inner min keeps the unsigned difference from wrapping once offset_ is past the data.
        // With 1000 data bytes, offset_ 800 and 400 wanted, 200 come from the file and 200 are
        // silence; offset_ is then 1200 and the next call reads nothing.
        const auto fromFile = std::min(wanted, dataBytes_ - std::min(dataBytes_, offset_));
        std::uint64_t got = 0;
        if (fromFile > 0 && file_) {
            file_.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(fromFile));
            // A short read counts only what arrived; the memset below covers the rest.
            got = static_cast<std::uint64_t>(file_.gcount());
        }
        std::memset(dest + got, SilenceByte(format_), wanted - got);
        offset_ += wanted;
    }
    void Skip(std::uint64_t frames) override {
        offset_ += frames * format_.nBlockAlign;
        // Past the data no seek is needed, as Fill no longer reads there.
        if (offset_ < dataBytes_) {
            file_.seekg(static_cast<std::streamoff>(dataStart_ + offset_));
        }
    }

  private:
    const TWaveFormat format_;
    std::ifstream file_;
    const std::uint64_t dataStart_;
    const std::uint64_t dataBytes_;
    std::uint64_t offset_ = 0;
};

// Reads the chunk list of a RIFF/WAVE file; every size is checked against the file.
TOutcome<std::unique_ptr<TVirtualSource>> OpenWaveFile(const std::string& path,
                                                       const TWaveFormat& format) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Failed("cannot read '" + path + "': " + std::strerror(errno));
    }
    file.seekg(0, std::ios::end);
    const auto fileBytes = static_cast<std::uint64_t>(file.tellg());
    file.seekg(0);
    std::array<std::uint8_t, 12> riff{};
    if (!file.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        return Failed("'" + path + "' is not a WAV file");
    }
    bool haveFormat = false;
    std::array<std::uint8_t, 16> fmt{};
    // Stands at a chunk header on each pass. It is 64 bits wide, so adding a 32-bit chunk size
    // cannot wrap it.
    std::uint64_t pos = riff.size();
    while (pos + 8 <= fileBytes) {
        std::array<std::uint8_t, 8> chunk{};
        file.seekg(static_cast<std::streamoff>(pos));
        if (!file.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) {
            break;
        }
        const std::uint64_t size = LittleEndian32(chunk.data() + 4);
        const auto body = pos + 8;
        // A format chunk that is too short or cut off is passed over like an unknown chunk. Of a
        // longer one only the first 16 bytes are used.
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && size >= fmt.size() &&
            body + fmt.size() <= fileBytes) {
            file.read(reinterpret_cast<char*>(fmt.data()), fmt.size());
            haveFormat = true;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            // The data cannot be checked without a format before it, so this order ends in the
            // failure below.
            if (!haveFormat) {
                break;
            }
            const auto tag = LittleEndian16(fmt.data());
            const auto channels = LittleEndian16(fmt.data() + 2);
            const auto rate = LittleEndian32(fmt.data() + 4);
            const auto bits = LittleEndian16(fmt.data() + 14);
            if (tag != WAVE_FORMAT_PCM) {
                return Failed("'" + path + "' is not plain PCM (format tag " + std::to_string(tag) +
                              ")");
            }
            if (channels != format.nChannels || rate != format.nSamplesPerSec ||
                bits != format.wBitsPerSample) {
                return Failed(
                    "'" + path + "' holds " + Describe(bits, channels, rate) + ", not " +
                    Describe(format.wBitsPerSample, format.nChannels, format.nSamplesPerSec));
            }
            // A size beyond the end of the file is cut: with 1044 bytes in the file, the body at
            // 44 and a size of 5000, 1000 remain.
            const auto dataBytes = std::min(size, fileBytes - body);
            file.clear();
            return std::make_unique<TFileSource>(format, std::move(file), body, dataBytes);
        }
        // RIFF pads chunks to an even length: a body of 5 bytes takes 6.
        pos = body + size + (size & 1);
    }
    return Failed("'" + path + "' has no format and data chunks");
}

} // namespace

TOutcome<std::unique_ptr<TVirtualSource>> MakeVirtualSource(const TVirtualEntry& device,
                                                            const TWaveFormat& format) {
    switch (device.Kind) {
    case TVirtualKind::Tone:
        return std::make_unique<TToneSource>(format, device.Freq, device.Amp, device.Ppm);
    case TVirtualKind::Ramp:
    // Dead shares the ramp; the two kinds are not told apart here.
    case TVirtualKind::Dead:
        return std::make_unique<TRampSource>(format);
    case TVirtualKind::File:
        return OpenWaveFile(device.Path, format);
    case TVirtualKind::Refuse:
        // Without a default label, a kind not handled above also ends in the refusal.
        break;
    }
    return Failed("the device refuses every open");
}
