#pragma once

// The benchmarks' input: a PCM WAV file handed out as the sound card would.

#include "AuClasses.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

// Reads the data chunk of a PCM WAV file, one buffer at a time, so memory stays flat.
class TWavFileInput : public TAuInput {
  public:
    TWavFileInput(TComponent* owner, const std::string& fileName)
        : TAuInput(owner), fileName_(fileName) {
        TFileStream file(fileName, fmOpenRead);
        ReadHeader(file);
    }

    int GetBitsPerSample() override { return bits_; }
    int GetChannels() override { return channels_; }
    int GetSampleRate() override { return rate_; }

    void OpenStream() override {
        file_ = std::make_unique<TFileStream>(fileName_, fmOpenRead);
        file_->SetPosition(dataStart_);
        Position = 0;
        Size = dataBytes_;
        Busy = true;
    }
    void CloseStream() override {
        file_.reset();
        Busy = false;
    }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        const std::int64_t wanted =
            std::min<std::int64_t>({Bytes, std::int64_t{sizeof buffer_}, dataBytes_ - Position});
        Bytes = wanted > 0 ? static_cast<std::int32_t>(file_->Read(buffer_, wanted)) : 0;
        Buffer = Bytes > 0 ? buffer_ : nullptr;
        Position += Bytes;
    }

  private:
    void ReadHeader(TFileStream& file) {
        char riff[12];
        file.ReadBuffer(riff, sizeof riff);
        if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
            throw EAuException(fileName_ + " is not a WAV file");
        }
        for (;;) {
            char id[4];
            std::uint32_t size = 0;
            file.ReadBuffer(id, 4);
            file.ReadBuffer(&size, 4);
            if (std::memcmp(id, "fmt ", 4) == 0) {
                std::uint8_t fmt[16];
                file.ReadBuffer(fmt, sizeof fmt);
                channels_ = fmt[2] | fmt[3] << 8;
                rate_ = static_cast<int>(fmt[4] | fmt[5] << 8 | fmt[6] << 16 |
                                         static_cast<std::uint32_t>(fmt[7]) << 24);
                bits_ = fmt[14] | fmt[15] << 8;
                file.Seek(size - sizeof fmt + (size & 1), soCurrent);
            } else if (std::memcmp(id, "data", 4) == 0) {
                dataStart_ = file.Position();
                dataBytes_ = size;
                return;
            } else {
                file.Seek(size + (size & 1), soCurrent);
            }
        }
    }

    std::string fileName_;
    std::unique_ptr<TFileStream> file_;
    std::uint8_t buffer_[16384];
    int bits_ = 16;
    int channels_ = 2;
    int rate_ = 44100;
    std::int64_t dataStart_ = 0;
    std::int64_t dataBytes_ = 0;
};
