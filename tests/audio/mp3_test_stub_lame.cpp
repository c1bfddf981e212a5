// Stands in for the MP3 encoder library in tests: it exports only the entry points the writer
// calls (fewer still when built with STUB_PARTIAL), records every call in order, and lets a test
// choose what some calls give. Its "MP3 data" is readable text, one line per call that writes.

#include <cstdio>
#include <mutex>
#include <string>

namespace {

struct StubState {
    std::mutex lock;
    std::string log;
    int initParamsResult = 0;
    int encodeResult = 0; // 0: report the bytes produced
    int flushResult = 0;  // 0: report the bytes produced
    int openEncoders = 0;
};

StubState& State() {
    static StubState state;
    return state;
}

void Log(const std::string& line) {
    const std::lock_guard guard(State().lock);
    State().log += line + "\n";
}

// Not the standard library's number formatting: its digit table is a unique symbol, which would
// keep the stand-in loaded for good, and the tests check that it is released.
std::string Num(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

void LogInt(const char* name, int value) {
    Log(std::string(name) + " " + Num(value));
}

void LogText(const char* name, const char* text) {
    Log(std::string(name) + (text == nullptr ? " (null)" : " [" + std::string(text) + "]"));
}

int Produce(unsigned char* output, int size, const std::string& text) {
    const int n = static_cast<int>(text.size()) < size ? static_cast<int>(text.size()) : size;
    text.copy(reinterpret_cast<char*>(output), static_cast<std::size_t>(n));
    return n;
}

struct StubEncoder {
    int magic = 0x4C414D45;
};

} // namespace

#define STUB_SETTER(name)                                                                          \
    extern "C" int name(StubEncoder*, int value) {                                                 \
        LogInt(#name, value);                                                                      \
        return 0;                                                                                  \
    }
#define STUB_TEXT(name)                                                                            \
    extern "C" void name(StubEncoder*, const char* text) {                                         \
        LogText(#name, text);                                                                      \
    }

extern "C" StubEncoder* lame_init() {
    Log("lame_init");
    const std::lock_guard guard(State().lock);
    ++State().openEncoders;
    return new StubEncoder;
}

extern "C" int lame_set_num_samples(StubEncoder*, unsigned long samples) {
    Log("lame_set_num_samples " + Num(static_cast<long>(samples)));
    return 0;
}

STUB_SETTER(lame_set_in_samplerate)
STUB_SETTER(lame_set_num_channels)
STUB_SETTER(lame_set_out_samplerate)
STUB_SETTER(lame_set_bWriteVbrTag)
STUB_SETTER(lame_set_quality)
STUB_SETTER(lame_set_mode)
STUB_SETTER(lame_set_brate)
STUB_SETTER(lame_set_copyright)
STUB_SETTER(lame_set_original)
STUB_SETTER(lame_set_error_protection)
STUB_SETTER(lame_set_VBR)
#ifndef STUB_PARTIAL
STUB_SETTER(lame_set_VBR_q)
#endif
STUB_SETTER(lame_set_VBR_min_bitrate_kbps)
STUB_SETTER(lame_set_VBR_max_bitrate_kbps)

extern "C" int lame_init_params(StubEncoder*) {
    Log("lame_init_params");
    return State().initParamsResult;
}

// Logs the count and up to the first eight interleaved samples.
extern "C" int lame_encode_buffer_interleaved(StubEncoder*, short* pcm, int samplesPerChannel,
                                              unsigned char* output, int outputSize) {
    std::string line = "encode " + Num(samplesPerChannel) + " [";
    for (int i = 0; i < 2 * samplesPerChannel && i < 8; ++i) {
        line += (i > 0 ? " " : "") + Num(pcm[i]);
    }
    Log(line + "]");
    if (State().encodeResult != 0) {
        return State().encodeResult;
    }
    return Produce(output, outputSize, "E" + Num(samplesPerChannel) + "\n");
}

extern "C" int lame_encode_flush(StubEncoder*, unsigned char* output, int outputSize) {
    Log("lame_encode_flush");
    if (State().flushResult != 0) {
        return State().flushResult;
    }
    return Produce(output, outputSize, "F\n");
}

#ifndef STUB_PARTIAL
extern "C" int lame_close(StubEncoder* encoder) {
    Log(encoder != nullptr && encoder->magic == 0x4C414D45 ? "lame_close" : "lame_close (bad)");
    delete encoder;
    const std::lock_guard guard(State().lock);
    --State().openEncoders;
    return 0;
}
#endif

extern "C" void id3tag_init(StubEncoder*) {
    Log("id3tag_init");
}
extern "C" void id3tag_add_v2(StubEncoder*) {
    Log("id3tag_add_v2");
}
extern "C" void id3tag_v2_only(StubEncoder*) {
    Log("id3tag_v2_only");
}
// The text after its byte-order mark, each code unit as one byte (enough for ASCII).
extern "C" int id3tag_set_textinfo_utf16(StubEncoder*, const char* id, const unsigned short* text) {
    std::string line = std::string("id3tag_set_textinfo_utf16 ") + id + " [";
    for (const unsigned short* c = text + 1; *c != 0; ++c) {
        line += static_cast<char>(*c);
    }
    Log(line + "] bom " + Num(text[0]));
    return 0;
}
extern "C" int id3tag_set_comment_utf16(StubEncoder*, const char* language,
                                        const unsigned short* description,
                                        const unsigned short* text) {
    std::string line = std::string("id3tag_set_comment_utf16 ") + language + " [";
    for (const unsigned short* c = text + 1; *c != 0; ++c) {
        line += static_cast<char>(*c);
    }
    Log(line + "] description " + Num(description[1]));
    return 0;
}
STUB_TEXT(id3tag_set_title)
STUB_TEXT(id3tag_set_artist)
STUB_TEXT(id3tag_set_album)
STUB_TEXT(id3tag_set_year)
STUB_TEXT(id3tag_set_comment)

extern "C" int id3tag_set_track(StubEncoder*, const char* text) {
    LogText("id3tag_set_track", text);
    return 0;
}

extern "C" int id3tag_set_genre(StubEncoder*, const char* text) {
    LogText("id3tag_set_genre", text);
    return 0;
}

// Controls for the tests.
extern "C" void stub_reset() {
    const std::lock_guard guard(State().lock);
    State().log.clear();
    State().initParamsResult = 0;
    State().encodeResult = 0;
    State().flushResult = 0;
}
extern "C" void stub_set_results(int initParams, int encode, int flush) {
    const std::lock_guard guard(State().lock);
    State().initParamsResult = initParams;
    State().encodeResult = encode;
    State().flushResult = flush;
}
// Copies the log into buffer (cut at size) and gives its full length.
extern "C" int stub_log(char* buffer, int size) {
    const std::lock_guard guard(State().lock);
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", State().log.c_str());
    return static_cast<int>(State().log.size());
}
extern "C" int stub_open_encoders() {
    const std::lock_guard guard(State().lock);
    return State().openEncoders;
}
