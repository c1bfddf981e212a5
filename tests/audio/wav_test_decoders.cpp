// Files judged by real decoders: ffmpeg and sox.

#include "wav_test_support.h"

namespace {

using namespace wavtest;

// PCM comes back bit for bit.
TEST(WavDecoders, PcmDecodesToTheSamplesWritten) {
    struct Case {
        int bits;
        int channels;
    };
    const std::string dir = TestDir();
    for (const Case c : {Case{8, 1}, Case{8, 2}, Case{16, 1}, Case{16, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        const Bytes input =
            c.bits == 8 ? Count8(11025, c.channels) : Tone16(11025, c.channels, 22050);
        const std::string path = dir + "/pcm.wav";
        WriteWave(path, input, {.bits = c.bits, .channels = c.channels, .rate = 22050});
        for (TDecoder d : {TDecoder::Ffmpeg, TDecoder::Sox}) {
            EXPECT_EQ(Decode(d, path, c.bits), input) << Name(d);
        }
    }
}

// IMA ADPCM: both decoders give every sample of every block (the padding included), agree with
// each other (they round the step sum differently: above 50 dB SNR between them) and come within
// 30 dB SNR of the input. On this input (tones with overtones up to 3.1 kHz) ffmpeg's own encoder
// reaches 37.8 dB in mono and 34.0 dB in stereo at 512-byte blocks, as this one does.
TEST(WavDecoders, AdpcmDecodesCloseToTheInput) {
    struct Case {
        std::uint16_t blockSize;
        int channels;
    };
    const std::string dir = TestDir();
    for (const Case c :
         {Case{256, 1}, Case{512, 1}, Case{1024, 1}, Case{256, 2}, Case{512, 2}, Case{1024, 2}}) {
        SCOPED_TRACE(std::to_string(c.blockSize) + " bytes, " + std::to_string(c.channels) +
                     " channels");
        const int frames = 20000;
        const Bytes input = Tone16(frames, c.channels);
        const std::string path = dir + "/ima.wav";
        WriteWave(path, input,
                  {.type = wtDVIADPCM, .blockSize = c.blockSize, .channels = c.channels});
        const int perBlock = ImaAdpcm::SamplesPerBlock(c.blockSize, c.channels);
        const std::size_t expected = (frames + perBlock - 1) / perBlock * perBlock * 2 * c.channels;
        const Bytes byFfmpeg = Decode(TDecoder::Ffmpeg, path);
        const Bytes bySox = Decode(TDecoder::Sox, path);
        EXPECT_EQ(byFfmpeg.size(), expected);
        EXPECT_EQ(bySox.size(), expected);
        EXPECT_GT(SnrDb(byFfmpeg, bySox), 50);
        const double snr = SnrDb(input, byFfmpeg);
        EXPECT_GT(snr, 30);
        RecordProperty("snr_db", std::to_string(snr));
    }
}

} // namespace
