/*
 * Prepares the texts that describe a recording: fills in missing ones, checks them against a size
 * limit and puts them into the forms the file formats take. All reading of UTF-8 runs through
 * ForEachCodePoint, and DecodeAt alone decides what is valid, so checking, repairing and
 * converting to UTF-16 agree on every byte. Fault reports invalid text, while ValidUtf8 and Utf16
 * replace what is invalid and carry on.
 */
#include "RecordingTags.h"

#include <ctime>
#include <filesystem>

namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point of the UTF-8 sequence at `text[i]` and its length, or nothing when no valid
// sequence starts there.
std::optional<std::pair<char32_t, std::size_t>> DecodeAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The leading one bits of the first byte give the length: 0xC3 is 110 in its top three bits,
    // so two bytes. A continuation byte (10 in the top two bits) matches no case and gets 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Checked before the loop reads on, so a sequence cut off by the end of the text is invalid
    // and not read past.
    if (length == 0 || i + length > text.size()) {
        return std::nullopt;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07
    // for 4.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // which is below 0x80, so this overlong form is refused.
    constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{code, length};
}

// Calls `take` with each code point of `text`, U+FFFD for each byte that starts no sequence.
template <typename Take> void ForEachCodePoint(std::string_view text, Take take) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto decoded = DecodeAt(text, i);
        // The flag tells a U+FFFD that really stands in the text from one put in for a bad byte;
        // IsUtf8 depends on it.
        take(decoded ? decoded->first : replacement, decoded.has_value());
        // After a bad byte the scan moves on by one only, so a valid sequence right behind it is
        // still found.
        i += decoded ? decoded->second : 1;
    }
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// Works on a copy, so the same tags can be completed anew for each recording. Only the last
// extension goes: "a.tar.gz" gives the title "a.tar".
TRecordingTags TRecordingTags::CompletedFor(const std::string& fileName) const {
    TRecordingTags tags = *this;
    if (tags.Title.empty()) {
        // A name need not be UTF-8; its title still has to be.
        tags.Title = ValidUtf8(std::filesystem::path(fileName).stem().string());
    }
    if (tags.Date.empty()) {
        tags.Date = IsoDateTimeNow();
    }
    return tags;
}

std::optional<std::pair<const char*, std::string>>
TRecordingTags::Fault(std::size_t limitBytes) const {
    // The pairs refer to the members instead of copying them. Their order decides which text is
    // blamed when several are at fault.
    const std::pair<const char*, const std::string&> texts[] = {{"title", Title},
                                                                {"artist", Artist},
                                                                {"album", Album},
                                                                {"comment", Comment},
                                                                {"date", Date}};
    std::size_t total = 0;
    for (const auto& [name, text] : texts) {
        if (!IsUtf8(text)) {
            return std::pair{name, std::string("is not UTF-8 text")};
        }
        // The limit applies to the running sum, so the text named is the one that crosses it, not
        // necessarily the longest. With a limit of 30000, a title of 20000 bytes passes and an
        // artist of 10001 is reported with 30001; later texts are not counted, hence "or more".
        total += text.size();
        if (total > limitBytes) {
            return std::pair{name, "is too long: the tags of this format hold at most " +
                                       std::to_string(limitBytes) +
                                       " bytes of text together, and this one brings them to " +
                                       std::to_string(total) + " or more"};
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TRecordingTags::VorbisComments() const {
    std::vector<std::pair<std::string, std::string>> comments;
    for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"TITLE", Title},
                                     {"ARTIST", Artist},
                                     {"ALBUM", Album},
                                     {"COMMENT", Comment},
                                     {"DATE", Date}}) {
        if (!text.empty()) {
            comments.emplace_back(name, text);
        }
    }
    comments.emplace_back("ENCODER", EncoderName());
    return comments;
}

std::string EncoderName() {
    return std::string("Zelto Sonaro ") + ZS_VERSION_TEXT;
}

std::string IsoDateTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime gives the offset as +0100; ISO 8601's extended form writes +01:00.
    std::string result = text;
    if (result.size() >= 5) {
        result.insert(result.size() - 2, ":");
    }
    return result;
}

bool IsUtf8(std::string_view text) {
    bool valid = true;
    ForEachCodePoint(text, [&valid](char32_t, bool ok) { valid = valid && ok; });
    return valid;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    // Only a first guess: each replaced byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    ForEachCodePoint(text, [&out](char32_t code, bool) { AppendUtf8(out, code); });
    return out;
}

std::vector<unsigned short> Utf16(std::string_view text) {
    std::vector<unsigned short> out{0xFEFF};
    ForEachCodePoint(text, [&out](char32_t code, bool) {
        // Code points past 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600: its
        // upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
        } else {
            // Cannot be a lone surrogate, since DecodeAt refuses those.
            out.push_back(static_cast<unsigned short>(code));
        }
    });
    out.push_back(0);
    return out;
}
