#pragma once

#include "EncodedOut.h"
#include "LameBinding.h"
#include "Outcome.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Values stored as their ordinals, counted from 0.
enum TMP3BitRate {
    br8,
    br16,
    br24,
    br32,
    br40,
    br48,
    br56,
    br64,
    br80,
    br96,
    br112,
    br128,
    br144,
    br160,
    br192,
    br224,
    br256,
    br320
};
// The kbit/s of each TMP3BitRate, in its order.
inline constexpr std::array<int, 18> Mp3Kbps = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                                96, 112, 128, 144, 160, 192, 224, 256, 320};
// The library's own numbering of the channel modes. A scoped enumeration: the value names carry
// no prefix and would otherwise clash with other headers' names.
enum class TMP3Mode { STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO };
enum TMP3SampleRate { srDefault, sr32kHz, sr41kHz, sr48kHz };
enum TMP3Quality { ql0, ql1, ql2, ql3, ql4, ql5, ql6, ql7, ql8, ql9 };

// Writes the PCM stream of its input as an MP3 file; the encoding itself is done by the LAME
// library, which construction binds (see LameBinding.h).
//
// Main thread: construction, destruction, the properties, PrepareOutput (inside Run).
// Worker thread: OutputBlock and FinishOutput. The properties are read when a run is prepared
// and, for the tag texts, when it is finished.
class TMP3Out : public TEncodedOut {
  public:
    // Raises EAuException when the library cannot be loaded or lacks an entry point the writer
    // calls (unless the owner is being designed).
    explicit TMP3Out(TComponent* owner);
    ~TMP3Out() override;

    void PrepareOutput() override;

    TMP3BitRate BitRate() const { return bitRate_; }
    void SetBitRate(TMP3BitRate value) { bitRate_ = value; }
    const std::string& Id3TagTitle() const { return id3TagTitle_; }
    void SetId3TagTitle(const std::string& value) { id3TagTitle_ = value; }
    const std::string& Id3TagArtist() const { return id3TagArtist_; }
    void SetId3TagArtist(const std::string& value) { id3TagArtist_ = value; }
    const std::string& Id3TagAlbum() const { return id3TagAlbum_; }
    void SetId3TagAlbum(const std::string& value) { id3TagAlbum_ = value; }
    const std::string& Id3TagYear() const { return id3TagYear_; }
    void SetId3TagYear(const std::string& value) { id3TagYear_ = value; }
    const std::string& Id3TagTrack() const { return id3TagTrack_; }
    void SetId3TagTrack(const std::string& value) { id3TagTrack_ = value; }
    const std::string& Id3TagComment() const { return id3TagComment_; }
    void SetId3TagComment(const std::string& value) { id3TagComment_ = value; }
    const std::string& Id3TagGenre() const { return id3TagGenre_; }
    void SetId3TagGenre(const std::string& value) { id3TagGenre_ = value; }
    TMP3Quality Quality() const { return quality_; }
    void SetQuality(TMP3Quality value) { quality_ = value; }
    TMP3SampleRate SampleRate() const { return sampleRate_; }
    void SetSampleRate(TMP3SampleRate value) { sampleRate_ = value; }
    TMP3Mode Mode() const { return mode_; }
    void SetMode(TMP3Mode value) { mode_ = value; }
    bool CRC() const { return crc_; }
    void SetCRC(bool value) { crc_ = value; }
    bool Copyright() const { return copyright_; }
    void SetCopyright(bool value) { copyright_ = value; }
    bool Original() const { return original_; }
    void SetOriginal(bool value) { original_ = value; }
    bool WriteVBRHeader() const { return writeVBRHeader_; }
    void SetWriteVBRHeader(bool value) { writeVBRHeader_ = value; }
    bool EnableVBR() const { return enableVBR_; }
    void SetEnableVBR(bool value) { enableVBR_ = value; }
    TMP3Quality VBRQuality() const { return vbrQuality_; }
    void SetVBRQuality(TMP3Quality value) { vbrQuality_ = value; }
    std::int32_t VBRMinBitrate() const { return vbrMinBitrate_; }
    void SetVBRMinBitrate(std::int32_t value) { vbrMinBitrate_ = value; }
    std::int32_t VBRMaxBitrate() const { return vbrMaxBitrate_; }
    void SetVBRMaxBitrate(std::int32_t value) { vbrMaxBitrate_ = value; }
    static constexpr int MP3BufferSize = 17440;

  protected:
    // The recording's tags (Tags) go into an ID3v2 tag at the start of the file, before any
    // sound; an Id3Tag text that is set takes the place of its tag (and still reaches the
    // library when the run finishes).
    TRecordingTags TagsToWrite(const TRecordingTags& given) const override;
    void Encode(const std::uint8_t* block, std::int32_t bytes) override;
    void CompleteFile() override;
    void ReleaseEncoder() override;

  private:
    // Whether the library can be used, or why not.
    TOutcome<> CheckLibrary() const;
    void SetUpEncoder();
    void StartRecordingTag();
    // Encodes frames of the input's format; raises EAuException when the encoder fails.
    void EncodeFrames(const std::uint8_t* data, std::int32_t frames);
    // Writes the first `bytes` of MP3Buffer to the file.
    void WriteMP3Buffer(int bytes);
    void WriteTagsAndFlush();
    // Fills the frame the encoder reserved at the start with its information frame (delay,
    // padding, length), so that players trim the delay and know the exact length.
    void WriteInfoFrame();
    // The length the tag announced (TLEN, from the planned size) made the length recorded.
    void WriteTrueLength();

    TMP3BitRate bitRate_ = br128;
    std::string id3TagTitle_;
    std::string id3TagArtist_;
    std::string id3TagAlbum_;
    std::string id3TagYear_;
    std::string id3TagTrack_;
    std::string id3TagComment_;
    std::string id3TagGenre_;
    TMP3Quality quality_ = ql5;
    TMP3SampleRate sampleRate_ = srDefault;
    TMP3Mode mode_ = TMP3Mode::STEREO;
    bool crc_ = false;
    bool copyright_ = false;
    bool original_ = true;
    bool writeVBRHeader_ = false;
    bool enableVBR_ = false;
    TMP3Quality vbrQuality_ = ql5;
    std::int32_t vbrMinBitrate_ = 128;
    std::int32_t vbrMaxBitrate_ = 192;
    bool bindingHeld_ = false;

    // What the current run holds, so that finishing releases exactly what preparing acquired.
    PLame Encoder = nullptr;
    bool encoderReady_ = false; // parameters accepted and output buffer in place
    std::unique_ptr<std::uint8_t[]> MP3Buffer;
    int mp3BufferBytes_ = 0; // MP3BufferSize and room for the tag the first call puts out
    int bytesPerSample_ = 2;
    int channels_ = 2;
    int maxFramesPerCall_ = 0;
    // Where the encoder's first frame lies in the file (after an ID3v2 tag); -1 before the
    // first bytes are written.
    std::int64_t firstFrameOffset_ = -1;
    // Where the digits of the tag's length frame lie in the file, and how many; -1: none.
    std::int64_t lengthTextOffset_ = -1;
    int lengthTextBytes_ = 0;
    std::int64_t framesEncoded_ = 0;
    bool soundFed_ = false; // the encoder has had a sample of this run
    // The start of a frame that a block cut off; it goes in front of the next block.
    std::vector<std::uint8_t> partialFrame_;
    // Interleaved 16-bit stereo for inputs that are not already in that form.
    std::vector<short> interleaved_;
};
