#pragma once

#include "EncodedOut.h"
#include "PcmFrames.h"

#include <opus/opusenc.h>

#include <optional>
#include <string>
#include <vector>

// Writes what its input delivers (8 or 16 bits, mono or stereo, any rate, resampled to 48 kHz by
// libopusenc) as an Ogg Opus file, VBR, with the recording's tags as Vorbis comments. Pages go
// to the file at least once per second of audio, so a process killed mid-run leaves a file that
// plays up to about a second before the kill. A run ended by a failed write (a full disk) loses
// its torn last page, and the page before it ends the stream.
//
// Main thread: construction, the setters, PrepareOutput (inside Run). Worker thread: OutputBlock
// and FinishOutput. No append: FileMode always reads foRewrite.
class TOpusOut : public TEncodedOut {
  public:
    explicit TOpusOut(TComponent* owner);
    ~TOpusOut() override;

    // kbit/s; 0 chooses by the channels.
    static constexpr int DefaultMonoKbps = 64;
    static constexpr int DefaultStereoKbps = 96;
    static constexpr int MinKbps = 6;
    static constexpr int MaxKbps = 510;
    int BitRate() const { return bitRateKbps_; }
    // 0 or MinKbps to MaxKbps; ignored while Busy or out of range.
    void SetBitRate(int kbps);

    void PrepareOutput() override;

  protected:
    void Encode(const std::uint8_t* block, std::int32_t bytes) override;
    void CompleteFile() override;
    void ReleaseEncoder() override;

  private:
    void SetUpEncoder(int channels, int rate);
    void Check(int result, const char* doing);
    void EndAtLastWholePage() noexcept;

    static int WriteCallback(void* self, const unsigned char* data, opus_int32 bytes);
    static int CloseCallback(void* self);

    int bitRateKbps_ = 0;

    // What the current run holds, so that finishing releases exactly what preparing acquired.
    OggOpusComments* comments_ = nullptr;
    OggOpusEnc* encoder_ = nullptr;
    std::optional<TPcmFrames> frames_;
    bool soundFed_ = false; // the encoder has had a sample of this run
    float scale_ = 1.0F;    // from the input's sample range to -1..1
    std::vector<float> pcm_;
    std::int64_t wholeEnd_ = 0;          // the end of the last page written whole
    std::vector<std::uint8_t> lastPage_; // that page, to be marked as the last
    bool writeFailed_ = false;
};
