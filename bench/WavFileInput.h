/*
 * Feeds the pipeline from a PCM WAV file. The constructor opens the file just long enough to read
 * its header, so the format getters answer before OpenStream. OpenStream opens it again at the
 * first data byte, and ReadData then hands out successive pieces through one member buffer, with
 * Position as the count of bytes delivered so far. CloseStream drops the file, and a later
 * OpenStream starts over from the beginning.
 */
#pragma once

// The benchmarks' input: a PCM WAV file handed out as the sound card would.

#include "AuClasses.h"
#include "WaveHeader.h"

#include <algorithm>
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
    // Bytes comes in as the request and goes out as the count; zero with a null Buffer marks the
    // end. With 40000 data bytes and full reads, requests of 65536 give 16384, 16384, 7232, then
    // 0. Each call overwrites the previous piece.
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        const std::int64_t wanted =
            std::min<std::int64_t>({Bytes, std::int64_t{sizeof buffer_}, dataBytes_ - Position});
        Bytes = wanted > 0 ? static_cast<std::int32_t>(file_->Read(buffer_, wanted)) : 0;
        Buffer = Bytes > 0 ? buffer_ : nullptr;
        Position += Bytes;
    }

  private:
    void ReadHeader(TFileStream& file) {
        const TWaveHeaderInfo header = ReadWaveHeader(file);
        if (header.WavType != wtPCM) {
            throw EAuException(fileName_ + " is not a PCM WAV file");
        }
        channels_ = header.Channels;
        rate_ = static_cast<int>(header.SampleRate);
        bits_ = header.BitsPerSample;
        dataStart_ = header.DataStartOffset;
        dataBytes_ = header.DataSize;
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
