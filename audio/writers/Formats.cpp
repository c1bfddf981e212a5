/*
 * Keeps one constant table of the output formats and answers questions from it: which format has a
 * given kind, name or file extension, and which bit rates it takes. Each row also holds a maker
 * that builds the writer and fills unset settings with defaults. Searches give the first matching
 * row and lists follow the table's order. The pointers and references handed out lead into the
 * table itself, so callers never free them.
 */
#include "Formats.h"

#include "AuFlac.h"
#include "AuOpus.h"
#include "AuWave.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

TAuFileOut* MakeMp3(TComponent* owner, const TWriterSettings& s) {
    auto* mp3 = new TMP3Out(owner);
    // Throws for a rate that is not in Mp3Kbps, unlike the Opus setter, which ignores a rate out
    // of range.
    mp3->SetBitRate(Mp3BitRateOf(s.BitRateKbps.value_or(128)));
    mp3->SetMode(s.Mp3Mode.value_or(TMP3Mode::MONO));
    mp3->SetTags(s.Tags);
    return mp3;
}

TAuFileOut* MakeWave(TComponent* owner, const TWriterSettings& s, TWavType type) {
    auto* wave = new TWaveOut(owner);
    wave->SetWavType(type);
    // The setter ignores 0 and sizes that are not a multiple of 4, so 1022 would leave the writer
    // at its own 512.
    wave->SetBlockSize(static_cast<std::uint16_t>(s.BlockSize.value_or(512)));
    wave->SetCrashSafety(s.CrashSafety.value_or(TCrashSafety::Synced));
    // Only the WAVE writer is given the file mode; the other makers do not read it.
    wave->SetFileMode(s.FileMode);
    return wave;
}

TAuFileOut* MakePcm(TComponent* owner, const TWriterSettings& s) {
    return MakeWave(owner, s, wtPCM);
}

TAuFileOut* MakeAdpcm(TComponent* owner, const TWriterSettings& s) {
    return MakeWave(owner, s, wtDVIADPCM);
}

TAuFileOut* MakeFlac(TComponent* owner, const TWriterSettings& s) {
    auto* flac = new TFlacOut(owner);
    flac->SetCompressionLevel(s.FlacLevel.value_or(TFlacOut::DefaultCompressionLevel));
    flac->SetTags(s.Tags);
    return flac;
}

TAuFileOut* MakeOpus(TComponent* owner, const TWriterSettings& s) {
    auto* opus = new TOpusOut(owner);
    // 0 leaves the choice to the writer: 64 kbit/s for mono, 96 for stereo.
    opus->SetBitRate(s.BitRateKbps.value_or(0));
    opus->SetTags(s.Tags);
    return opus;
}

// Each TFormatKind needs a row here, because FormatOf does not check for a miss. The MP3 limits
// are the ends of Mp3Kbps, so that list must ascend. An empty rate list means that any rate within
// the limits will do; zero limits go with rows that lack fsBitRate. The null texts of the ADPCM
// row keep it out of ListedFormats and FormatOfFileName, so it is reached by kind or name.
const std::array formats{
    TFormat{TFormatKind::Mp3, "mp3", "MP3", ".mp3", "Audio MP3", "Audio Mp3",
            "Audio MP3: compresso, si apre ovunque; registra in mono", false, false, Id3v2TextBytes,
            fsBitRate | fsMp3Mode, Mp3Kbps.front(), Mp3Kbps.back(), Mp3Kbps, MakeMp3},
    TFormat{TFormatKind::Wav,
            "wav",
            "PCM",
            ".wav",
            "Audio WAV",
            "Audio Wav",
            "Audio WAV: non compresso, per il montaggio",
            true,
            true,
            0,
            fsCrashSafety,
            0,
            0,
            {},
            MakePcm},
    TFormat{TFormatKind::Flac,
            "flac",
            "FLAC",
            ".flac",
            "Audio FLAC",
            "Audio Flac",
            "Audio FLAC: senza perdita, circa metà del WAV",
            false,
            true,
            VorbisCommentBytes,
            fsFlacLevel,
            0,
            0,
            {},
            MakeFlac},
    TFormat{TFormatKind::Opus,
            "opus",
            "Opus",
            ".opus",
            "Audio Opus",
            "Audio Opus",
            "Audio Opus: compresso, piccolo, ideale per la voce",
            false,
            false,
            VorbisCommentBytes,
            fsBitRate,
            TOpusOut::MinKbps,
            TOpusOut::MaxKbps,
            {},
            MakeOpus},
    TFormat{TFormatKind::Adpcm,
            "adpcm",
            "IMA ADPCM",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            true,
            false,
            0,
            fsBlockSize | fsCrashSafety,
            0,
            0,
            {},
            MakeAdpcm},
};

bool EndsWithNoCase(std::string_view text, std::string_view end) {
    // The length test comes first: without it a short text would make the iterator below point
    // before its start.
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          // tolower is undefined for negative values, which a plain char may hold
                          // for bytes above 127, as in accented letters.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

} // namespace

bool TFormat::TakesBitRate(int kbps) const {
    if (!Takes(fsBitRate) || kbps < MinKbps || kbps > MaxKbps) {
        return false;
    }
    // A rate between two listed ones passes the limits and fails here. Opus has no list, so 97 is
    // accepted, while 0 has already failed as below its minimum of 6.
    return Kbps.empty() || std::find(Kbps.begin(), Kbps.end(), kbps) != Kbps.end();
}

// Meant for formats that take a bit rate. Opus gives "6 to 510"; a list of 32, 40 and 48 would
// give "32, 40 or 48".
std::string TFormat::BitRateChoices() const {
    if (Kbps.empty()) {
        return std::to_string(MinKbps) + " to " + std::to_string(MaxKbps);
    }
    std::string text;
    for (std::size_t i = 0; i < Kbps.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == Kbps.size() ? " or " : ", ") + std::to_string(Kbps[i]);
    }
    return text;
}

std::span<const TFormat> Formats() {
    return formats;
}

const TFormat& FormatOf(TFormatKind kind) {
    return *std::find_if(formats.begin(), formats.end(),
                         [kind](const TFormat& f) { return f.Kind == kind; });
}

std::vector<const TFormat*> ListedFormats() {
    std::vector<const TFormat*> listed;
    for (const TFormat& format : formats) {
        if (format.ListItem != nullptr) {
            listed.push_back(&format);
        }
    }
    return listed;
}

// The match is exact, case included: "wav" is found, "WAV" gives null.
const TFormat* FormatNamed(std::string_view name) {
    const auto* found = std::find_if(formats.begin(), formats.end(),
                                     [name](const TFormat& f) { return name == f.Name; });
    return found == formats.end() ? nullptr : found;
}

// Case does not matter here, so "Note.WAV" finds the PCM row. Null when no extension fits.
const TFormat* FormatOfFileName(std::string_view file) {
    const auto* found = std::find_if(formats.begin(), formats.end(), [file](const TFormat& f) {
        return f.Extension != nullptr && EndsWithNoCase(file, f.Extension);
    });
    return found == formats.end() ? nullptr : found;
}

// `last` joins the final two titles and brings its own spaces: with " or ", three titles read "A,
// B or C". A single title stands alone, and none gives an empty text.
std::string FormatTitles(const std::function<bool(const TFormat&)>& test, const char* last) {
    std::vector<const char*> titles;
    for (const TFormat& format : formats) {
        if (test(format)) {
            titles.push_back(format.Title);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == titles.size() ? last : ", ") + std::string(titles[i]);
    }
    return text;
}

TMP3BitRate Mp3BitRateOf(int kbps) {
    const auto* found = std::find(Mp3Kbps.begin(), Mp3Kbps.end(), kbps);
    if (found == Mp3Kbps.end()) {
        throw EAuException("There is no MP3 bit rate of " + std::to_string(kbps) + " kbit/s.");
    }
    // The position in Mp3Kbps becomes the enumerator's value, so the list and TMP3BitRate must
    // keep the same order.
    return static_cast<TMP3BitRate>(found - Mp3Kbps.begin());
}
