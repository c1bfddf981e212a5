#pragma once

#include "AuClasses.h"
#include "ImaAdpcm.h"
#include "WaveData.h"
#include "WaveHeader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Writes what its input delivers into a RIFF/WAVE file: PCM exactly as delivered, or IMA ADPCM
// blocks of BlockSize bytes. With FileMode foAppend it adds to an existing WAV file of the same
// format, which then decides WavType and BlockSize.
//
// Main thread: the setters and PrepareOutput (inside Run). Worker thread: OutputBlock and
// FinishOutput. A failure to read, encode or write inside a step is raised, so the run ends
// through OnThreadException; FinishOutput has by then made the header match what is on disk.
class TWaveOut : public TAuFileOut {
  public:
    explicit TWaveOut(TComponent* owner);
    ~TWaveOut() override;

    TWavType WavType() const { return wavType_; }
    // Ignored while Busy; takes wtPCM and wtDVIADPCM only.
    void SetWavType(TWavType value);
    std::uint16_t BlockSize() const { return blockSize_; }
    // Ignored while Busy; takes a non-zero multiple of 4 only.
    void SetBlockSize(std::uint16_t value);
    TCrashSafety CrashSafety() const { return crashSafety_; }
    // Ignored while Busy.
    void SetCrashSafety(TCrashSafety value);

    void PrepareOutput() override;
    bool OutputBlock(bool Abort) override;
    void FinishOutput() override;
    // What is written so far plays, header included; an IMA ADPCM block under way goes on
    // filling after the pause.
    void Checkpoint() override;

    // Encode one block with this writer's channel state (Samples follow the block's first
    // sample or frame; Block has BlockSize bytes).
    void EncodeMonoBlock(const std::uint8_t* Samples, std::uint8_t* Block);
    void EncodeStereoBlock(const std::uint8_t* Samples, std::uint8_t* Block);

    bool EndOfInput = false;
    std::int16_t LeftSample = 0;
    std::uint8_t LeftIndex = 0;
    std::int16_t RightSample = 0;
    std::uint8_t RightIndex = 0;

  protected:
    void StoreFileMode(TFileOutputMode Value) override { fileMode_ = Value; }

  private:
    void StartNewFile();
    void StartAppending();
    std::int64_t AppendPosition();
    bool ChunkAt(std::int64_t offset, std::int64_t fileLength);
    void StartData(std::int64_t dataEnd);
    [[noreturn]] void Refuse(const std::string& message);
    void ReleaseStream();
    bool WritePcmStep();
    void WriteAdpcmStep();
    void WriteAdpcmBlock(std::int32_t filled);
    // Whole blocks of `input` back to back, each with its first frame as the block's header.
    void EncodeAdpcmBlocks(const std::uint8_t* input, std::int32_t count, std::uint8_t* blocks);
    std::int32_t PartialLastBlock(std::int64_t dataEnd);

    TWavType wavType_ = wtPCM;
    std::uint16_t blockSize_ = 512;
    TCrashSafety crashSafety_ = TCrashSafety::Synced;

    // One run, from PrepareOutput to FinishOutput.
    TStream* file_ = nullptr;         // Stream, while this run uses it
    std::unique_ptr<TWaveData> data_; // once the header is in place
    TWaveHeaderInfo header_;          // the file's header: new, or read from the file appended to
    int channels_ = 0;
    std::int64_t announcedData_ = -1; // data length a new file's header states; -1: none
    std::uint32_t announcedFact_ = 0;
    std::vector<std::uint8_t> samples_; // one IMA ADPCM block's input
    std::size_t carried_ = 0;           // bytes of it taken from an appended file's last block
    std::vector<std::uint8_t> block_;
};
