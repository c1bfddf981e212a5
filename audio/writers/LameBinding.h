/*
 * Declares the run-time interface to the MP3 encoder: a table of typed function pointers and the
 * calls that fill, read and empty it. One macro list of names and shapes drives it all, expanded
 * here into the table's fields and in the implementation into the symbol lookups and the search by
 * name. A caller binds first, takes the table from Lame(), tests a pointer for null before calling
 * through it, and unbinds when finished. The library's own header is not included here, so the
 * compiler cannot check the shapes: one that differs from the exported function still compiles,
 * and calling through it is undefined behaviour.
 */
#pragma once

#include <cstddef>
#include <string>

// The MP3 encoder library (libmp3lame), loaded at run time and bound entry point by entry point.
//
// The binding is process-wide and counted: every successful BindLameLibrary takes a reference and
// every UnbindLameLibrary gives one back; the library is loaded with the first reference and
// released with the last, so it stays loaded while any user can still call it.
// Binding and unbinding: main thread. The entry points may be read from any thread while the
// caller holds a reference.

// The encoder's state; we only ever hold a pointer to it.
struct TLameState;
using PLame = TLameState*;
// Records the library fills in for calls this system never makes.
struct TLameVersionRecord;
// Only declared, like the version record above: a pointer to it can be passed along, but the type
// cannot be created, copied or measured with sizeof. Code that wants to call lame_decode_headers
// or lame_decode1_headers would first need a definition whose layout matches the library's
// exactly, because the library writes through that pointer using its own idea of the fields.
struct TLameFrameInfo;

// Our own declarations of the entry points' shapes.
using TLameInitFn = PLame (*)();
using TLameSetIntFn = int (*)(PLame, int);
using TLameGetIntFn = int (*)(const TLameState*);
using TLameSetCountFn = int (*)(PLame, unsigned long);
using TLameGetCountFn = unsigned long (*)(const TLameState*);
using TLameSetFloatFn = int (*)(PLame, float);
using TLameGetFloatFn = float (*)(const TLameState*);
using TLameSetTwoIntsFn = int (*)(PLame, int, int);
using TLameStateFn = int (*)(PLame);
using TLameTextFn = const char* (*)();
using TLameVersionFn = void (*)(TLameVersionRecord*);
using TLameEncodeFn = int (*)(PLame, const short* left, const short* right, int samples,
                              unsigned char* output, int outputSize);
using TLameEncodeInterleavedFn = int (*)(PLame, short* interleaved, int samplesPerChannel,
                                         unsigned char* output, int outputSize);
using TLameEncodeFloatFn = int (*)(PLame, const float* left, const float* right, int samples,
                                   unsigned char* output, int outputSize);
using TLameFlushFn = int (*)(PLame, unsigned char* output, int outputSize);
using TLameTagFrameFn = std::size_t (*)(const TLameState*, unsigned char* output,
                                        std::size_t outputSize);
using TLameDecodeInitFn = int (*)();
using TLameDecodeFn = int (*)(unsigned char* input, int inputSize, short* left, short* right);
using TLameDecodeHeadersFn = int (*)(unsigned char* input, int inputSize, short* left, short* right,
                                     TLameFrameInfo* info);
using TId3GenreHandler = void (*)(int number, const char* name, void* cookie);
using TId3GenreListFn = void (*)(TId3GenreHandler, void* cookie);
using TId3StateFn = void (*)(PLame);
using TId3SetTextFn = void (*)(PLame, const char* text);
using TId3SetTextResultFn = int (*)(PLame, const char* text);
// A frame by its four-letter ID, with UTF-16 text that starts with its byte-order mark.
using TId3SetTextInfoUtf16Fn = int (*)(PLame, const char* id, const unsigned short* text);
using TId3SetCommentUtf16Fn = int (*)(PLame, const char* language,
                                      const unsigned short* description,
                                      const unsigned short* text);

// Every name of the binding, in the order it is looked up, with its shape. The last two carry
// the recording's tags in UTF-8 (as UTF-16) into the ID3v2 tag at the start of the file.
#define ZS_LAME_ENTRY_POINTS(X)                                                                    \
    X(lame_init, TLameInitFn)                                                                      \
    X(lame_set_num_samples, TLameSetCountFn)                                                       \
    X(lame_get_num_samples, TLameGetCountFn)                                                       \
    X(lame_set_in_samplerate, TLameSetIntFn)                                                       \
    X(lame_get_in_samplerate, TLameGetIntFn)                                                       \
    X(lame_set_num_channels, TLameSetIntFn)                                                        \
    X(lame_get_num_channels, TLameGetIntFn)                                                        \
    X(lame_set_scale, TLameSetFloatFn)                                                             \
    X(lame_get_scale, TLameGetFloatFn)                                                             \
    X(lame_set_scale_left, TLameSetFloatFn)                                                        \
    X(lame_get_scale_left, TLameGetFloatFn)                                                        \
    X(lame_set_scale_right, TLameSetFloatFn)                                                       \
    X(lame_get_scale_right, TLameGetFloatFn)                                                       \
    X(lame_set_out_samplerate, TLameSetIntFn)                                                      \
    X(lame_get_out_samplerate, TLameGetIntFn)                                                      \
    X(lame_set_analysis, TLameSetIntFn)                                                            \
    X(lame_get_analysis, TLameGetIntFn)                                                            \
    X(lame_set_bWriteVbrTag, TLameSetIntFn)                                                        \
    X(lame_get_bWriteVbrTag, TLameGetIntFn)                                                        \
    X(lame_set_decode_only, TLameSetIntFn)                                                         \
    X(lame_get_decode_only, TLameGetIntFn)                                                         \
    X(lame_set_ogg, TLameSetIntFn)                                                                 \
    X(lame_get_ogg, TLameGetIntFn)                                                                 \
    X(lame_set_quality, TLameSetIntFn)                                                             \
    X(lame_get_quality, TLameGetIntFn)                                                             \
    X(lame_set_mode, TLameSetIntFn)                                                                \
    X(lame_get_mode, TLameGetIntFn)                                                                \
    X(lame_set_mode_automs, TLameSetIntFn)                                                         \
    X(lame_get_mode_automs, TLameGetIntFn)                                                         \
    X(lame_set_force_ms, TLameSetIntFn)                                                            \
    X(lame_get_force_ms, TLameGetIntFn)                                                            \
    X(lame_set_free_format, TLameSetIntFn)                                                         \
    X(lame_get_free_format, TLameGetIntFn)                                                         \
    X(lame_set_brate, TLameSetIntFn)                                                               \
    X(lame_get_brate, TLameGetIntFn)                                                               \
    X(lame_set_compression_ratio, TLameSetFloatFn)                                                 \
    X(lame_get_compression_ratio, TLameGetFloatFn)                                                 \
    X(lame_set_preset, TLameSetIntFn)                                                              \
    X(lame_set_asm_optimizations, TLameSetTwoIntsFn)                                               \
    X(lame_set_copyright, TLameSetIntFn)                                                           \
    X(lame_get_copyright, TLameGetIntFn)                                                           \
    X(lame_set_original, TLameSetIntFn)                                                            \
    X(lame_get_original, TLameGetIntFn)                                                            \
    X(lame_set_error_protection, TLameSetIntFn)                                                    \
    X(lame_get_error_protection, TLameGetIntFn)                                                    \
    X(lame_set_padding_type, TLameSetIntFn)                                                        \
    X(lame_get_padding_type, TLameGetIntFn)                                                        \
    X(lame_set_extension, TLameSetIntFn)                                                           \
    X(lame_get_extension, TLameGetIntFn)                                                           \
    X(lame_set_strict_ISO, TLameSetIntFn)                                                          \
    X(lame_get_strict_ISO, TLameGetIntFn)                                                          \
    X(lame_set_VBR, TLameSetIntFn)                                                                 \
    X(lame_get_VBR, TLameGetIntFn)                                                                 \
    X(lame_set_VBR_q, TLameSetIntFn)                                                               \
    X(lame_get_VBR_q, TLameGetIntFn)                                                               \
    X(lame_set_VBR_mean_bitrate_kbps, TLameSetIntFn)                                               \
    X(lame_get_VBR_mean_bitrate_kbps, TLameGetIntFn)                                               \
    X(lame_set_VBR_min_bitrate_kbps, TLameSetIntFn)                                                \
    X(lame_get_VBR_min_bitrate_kbps, TLameGetIntFn)                                                \
    X(lame_set_VBR_max_bitrate_kbps, TLameSetIntFn)                                                \
    X(lame_get_VBR_max_bitrate_kbps, TLameGetIntFn)                                                \
    X(lame_set_VBR_hard_min, TLameSetIntFn)                                                        \
    X(lame_get_VBR_hard_min, TLameGetIntFn)                                                        \
    X(lame_set_lowpassfreq, TLameSetIntFn)                                                         \
    X(lame_get_lowpassfreq, TLameGetIntFn)                                                         \
    X(lame_set_lowpasswidth, TLameSetIntFn)                                                        \
    X(lame_get_lowpasswidth, TLameGetIntFn)                                                        \
    X(lame_set_highpassfreq, TLameSetIntFn)                                                        \
    X(lame_get_highpassfreq, TLameGetIntFn)                                                        \
    X(lame_set_highpasswidth, TLameSetIntFn)                                                       \
    X(lame_get_highpasswidth, TLameGetIntFn)                                                       \
    X(lame_get_version, TLameGetIntFn)                                                             \
    X(lame_get_encoder_delay, TLameGetIntFn)                                                       \
    X(lame_get_encoder_padding, TLameGetIntFn)                                                     \
    X(lame_get_framesize, TLameGetIntFn)                                                           \
    X(lame_get_mf_samples_to_encode, TLameGetIntFn)                                                \
    X(lame_get_size_mp3buffer, TLameGetIntFn)                                                      \
    X(lame_get_frameNum, TLameGetIntFn)                                                            \
    X(lame_get_totalframes, TLameGetIntFn)                                                         \
    X(lame_init_params, TLameStateFn)                                                              \
    X(get_lame_version, TLameTextFn)                                                               \
    X(get_lame_short_version, TLameTextFn)                                                         \
    X(get_lame_very_short_version, TLameTextFn)                                                    \
    X(get_psy_version, TLameTextFn)                                                                \
    X(get_lame_url, TLameTextFn)                                                                   \
    X(get_lame_version_numerical, TLameVersionFn)                                                  \
    X(lame_encode_buffer, TLameEncodeFn)                                                           \
    X(lame_encode_buffer_interleaved, TLameEncodeInterleavedFn)                                    \
    X(lame_encode_buffer_float, TLameEncodeFloatFn)                                                \
    X(lame_encode_flush, TLameFlushFn)                                                             \
    X(lame_encode_flush_nogap, TLameFlushFn)                                                       \
    X(lame_get_lametag_frame, TLameTagFrameFn)                                                     \
    X(lame_init_bitstream, TLameStateFn)                                                           \
    X(lame_close, TLameStateFn)                                                                    \
    X(lame_decode_init, TLameDecodeInitFn)                                                         \
    X(lame_decode, TLameDecodeFn)                                                                  \
    X(lame_decode_headers, TLameDecodeHeadersFn)                                                   \
    X(lame_decode1, TLameDecodeFn)                                                                 \
    X(lame_decode1_headers, TLameDecodeHeadersFn)                                                  \
    X(id3tag_genre_list, TId3GenreListFn)                                                          \
    X(id3tag_init, TId3StateFn)                                                                    \
    X(id3tag_add_v2, TId3StateFn)                                                                  \
    X(id3tag_v1_only, TId3StateFn)                                                                 \
    X(id3tag_v2_only, TId3StateFn)                                                                 \
    X(id3tag_space_v1, TId3StateFn)                                                                \
    X(id3tag_pad_v2, TId3StateFn)                                                                  \
    X(id3tag_set_title, TId3SetTextFn)                                                             \
    X(id3tag_set_artist, TId3SetTextFn)                                                            \
    X(id3tag_set_album, TId3SetTextFn)                                                             \
    X(id3tag_set_year, TId3SetTextFn)                                                              \
    X(id3tag_set_comment, TId3SetTextFn)                                                           \
    X(id3tag_set_track, TId3SetTextResultFn)                                                       \
    X(id3tag_set_genre, TId3SetTextResultFn)                                                       \
    X(id3tag_set_textinfo_utf16, TId3SetTextInfoUtf16Fn)                                           \
    X(id3tag_set_comment_utf16, TId3SetCommentUtf16Fn)

// One pointer per name; null while unbound and for a name the library does not export.
struct TLameEntryPoints {
// Turns one row of the list into one field: X(lame_close, TLameStateFn) becomes "TLameStateFn
// lame_close = nullptr;". The field keeps the exported name unchanged, because the lookup uses the
// same token as the field to fill and, turned into a string, as the symbol to find; renaming a
// field would therefore change what is looked up. The null initializer makes TLameEntryPoints{} an
// empty table, which the last unbind relies on when it assigns a fresh one. This helper macro is
// undefined after use, while the list macro stays defined because the implementation expands it
// twice more.
#define ZS_LAME_DECLARE_ENTRY(name, type) type name = nullptr;
    // A new row adds a field, a lookup and a name that LameHasEntryPoint knows, with no other
    // edit. It also changes the size and layout of the struct, so all code that includes this
    // header has to be rebuilt together. A name listed twice would declare the same member twice
    // and not compile. A name the library lacks does not make BindLameLibrary fail: only loading
    // the module decides its result, so a successful bind says nothing about a single field. For
    // example, with a library that does not export id3tag_set_textinfo_utf16, the bind gives true
    // and that field is null.
    ZS_LAME_ENTRY_POINTS(ZS_LAME_DECLARE_ENTRY)
#undef ZS_LAME_DECLARE_ENTRY
};

// Takes a reference to the binding, loading the library first when nobody holds one. The file is
// the build's setting, or the file named by the environment variable ZS_LAME_LIBRARY. Gives false,
// holding no reference, when the library cannot be loaded.
bool BindLameLibrary();
// Gives a reference back; the last one releases the library.
void UnbindLameLibrary();

// Tells whether anyone in the process holds a reference, not whether the caller does: after two
// binds and one unbind it still gives true. The count is read under the lock, but the answer can
// be out of date as soon as it is returned if another user unbinds. It therefore does not replace
// taking a reference of one's own before calling through Lame().
bool LameBound();
// The file name the binding loads (or loaded).
std::string LameLibraryName();
// The entry points of the bound library (all null while unbound).
const TLameEntryPoints& Lame();
// Whether the bound library exports `name`; false for names outside the binding.
bool LameHasEntryPoint(const char* name);
