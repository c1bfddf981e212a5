// Encodes a PCM WAV file to MP3 through the pipeline, as the recorder does (mode MONO,
// 128 kbit/s): mp3_bench in.wav out.mp3. bench/mp3.sh times it beside the lame program.

#include "AuLame.h"
#include "BenchRun.h"
#include "WavFileInput.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s in.wav out.mp3\n", argv[0]);
        return 2;
    }
    try {
        TComponent owner(nullptr);
        auto* input = new TWavFileInput(&owner, argv[1]);
        auto* out = new TMP3Out(&owner);
        out->ConnectInput(input);
        out->SetFileName(argv[2]);
        out->SetMode(TMP3Mode::MONO);
        out->SetBitRate(br128);
        return RunToEnd(*out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
