// Encodes a PCM WAV file to MP3 through the pipeline, as the recorder does (mode MONO,
// 128 kbit/s): mp3_bench in.wav out.mp3. bench/mp3.sh times it beside the lame program.

#include "AuLame.h"
#include "Synchronize.h"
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
        bool done = false;
        std::string failure;
        out->OnDone = [&done](TComponent*) { done = true; };
        out->OnThreadException = [&failure, out](TComponent*) { failure = out->ExceptionMessage; };
        out->Run();
        while (!done) {
            CheckSynchronize(100);
        }
        if (!failure.empty()) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
