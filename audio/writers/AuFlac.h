#pragma once

#include "EncodedOut.h"
#include "Md5.h"
#include "PcmFrames.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <optional>
#include <string>
#include <vector>

// Writes what its input delivers (8 or 16 bits, mono or stereo, any rate) as a FLAC file through
// libFLAC, with the recording's tags as Vorbis comments. Every encoded frame goes to the file as
// it is made, so a process killed mid-run leaves a file that decodes up to its last whole frame;
// its stream information then says "length unknown". A run that ends normally rewrites it with
// the total of samples and the MD5 of the audio; one ended by a failed write (a full disk) loses
// its torn last frame and states the total and the MD5 of the frames it kept.
//
// Main thread: construction, the setters, PrepareOutput (inside Run). Worker thread: OutputBlock
// and FinishOutput. No append: FileMode always reads foRewrite.
class TFlacOut : public TEncodedOut {
  public:
    explicit TFlacOut(TComponent* owner);
    ~TFlacOut() override;

    static constexpr int DefaultCompressionLevel = 5;
    int CompressionLevel() const { return compressionLevel_; }
    // 0 (fastest) to 8 (smallest); ignored while Busy or out of range.
    void SetCompressionLevel(int value);

    void PrepareOutput() override;

  protected:
    void Encode(const std::uint8_t* block, std::int32_t bytes) override;
    void CompleteFile() override;
    void ReleaseEncoder() override;

  private:
    void SetUpEncoder(int bits, int channels, int rate);
    void AddComments();
    [[noreturn]] void RaiseEncoderFailure(const char* doing);
    void KeepWholeFrames() noexcept;

    static FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*,
                                                        const FLAC__byte buffer[], size_t bytes,
                                                        uint32_t samples, uint32_t frame,
                                                        void* self);
    static FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*,
                                                      FLAC__uint64 offset, void* self);
    static FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*,
                                                      FLAC__uint64* offset, void* self);

    int compressionLevel_ = DefaultCompressionLevel;

    // What the current run holds, so that finishing releases exactly what preparing acquired.
    FLAC__StreamEncoder* encoder_ = nullptr;
    bool encoderReady_ = false; // initialised: finishing completes the file
    FLAC__StreamMetadata* comments_ = nullptr;
    std::optional<TPcmFrames> frames_;
    std::int64_t streamStart_ = 0; // where the run's "fLaC" begins
    std::int64_t wholeEnd_ = 0;    // the end of the last block or frame written whole
    std::uint64_t samplesWritten_ = 0;
    bool writeFailed_ = false;
    TMd5 md5_;                            // of the samples in the frames written
    std::vector<std::uint8_t> unwritten_; // the samples handed to the encoder after those
};
