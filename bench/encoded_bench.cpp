// Encodes a PCM WAV file to FLAC (level 5) or Ogg Opus (96 kbit/s unless a rate is given) through
// the pipeline: encoded_bench flac|opus in.wav out [kbit/s]. bench/flac_opus.sh times it beside
// flac and opusenc.

#include "AuFlac.h"
#include "AuOpus.h"
#include "BenchRun.h"
#include "WavFileInput.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    const std::string format = argc == 4 || argc == 5 ? argv[1] : "";
    const int kbps = argc == 5 ? std::atoi(argv[4]) : 96;
    if ((format != "flac" && format != "opus") || kbps < TOpusOut::MinKbps ||
        kbps > TOpusOut::MaxKbps) {
        std::fprintf(stderr, "usage: %s flac|opus in.wav out [kbit/s]\n", argv[0]);
        return 2;
    }
    try {
        TComponent owner(nullptr);
        auto* input = new TWavFileInput(&owner, argv[2]);
        TAuFileOut* out = nullptr;
        if (format == "flac") {
            out = new TFlacOut(&owner);
        } else {
            auto* opus = new TOpusOut(&owner);
            opus->SetBitRate(kbps);
            out = opus;
        }
        out->ConnectInput(input);
        out->SetFileName(argv[3]);
        return RunToEnd(*out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
