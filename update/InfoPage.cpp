#include "InfoPage.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// Names and values are taken from a window of this many characters.
constexpr std::size_t valueWindow = 255;

std::string ValueFrom(const std::string& line, std::size_t start) {
    if (start >= line.size()) {
        return {};
    }
    const std::string window = line.substr(start, valueWindow);
    const auto quote = window.find('"');
    return quote == std::string::npos ? std::string() : window.substr(0, quote);
}

// A decimal integer as the whole text (optional sign, 32-bit range); anything else counts as 0.
std::int32_t PartValue(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : 0;
}

bool IsStandardNewer(std::string installed, std::string offered) {
    for (;;) {
        const auto dotL = installed.find('.');
        const auto dotW = offered.find('.');
        const std::int32_t nL = PartValue(std::string_view(installed).substr(0, dotL));
        const std::int32_t nW = PartValue(std::string_view(offered).substr(0, dotW));
        if (nW != nL) {
            return nW > nL;
        }
        if (dotL == std::string::npos) {
            return false;
        }
        installed.erase(0, dotL + 1);
        if (dotW != std::string::npos) {
            offered.erase(0, dotW + 1);
        }
    }
}

// A decimal number with a point as separator, whatever the locale.
std::optional<double> DecimalNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    });
    double value = 0;
    if (!plain) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Cuts a text into lines at CR, LF or CR LF; a NUL ends the text.
std::vector<std::string> SplitPageLines(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

// The tag name of a line's first "META NAME"; nothing when the line has none.
std::optional<std::string> MetaTagName(const std::string& line) {
    static constexpr std::string_view marker = "META NAME";
    const auto found = line.find(marker);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    // The two characters after the marker (normally =") are skipped unexamined.
    return ValueFrom(line, found + marker.size() + 2);
}

// Where each tag's name and value live; the one list of the page's fields.
struct TTagField {
    std::string TUpdateTagInfo::*Name;
    std::string TInfoPage::*Value;
};
constexpr TTagField tagFields[] = {
    {&TUpdateTagInfo::ProductName, &TInfoPage::ProductName},
    {&TUpdateTagInfo::ClientFileName, &TInfoPage::ClientSideName},
    {&TUpdateTagInfo::Version, &TInfoPage::Version},
    {&TUpdateTagInfo::Author, &TInfoPage::Author},
    {&TUpdateTagInfo::Email, &TInfoPage::Email},
    {&TUpdateTagInfo::Download, &TInfoPage::Download},
    {&TUpdateTagInfo::Redirection, &TInfoPage::Redirection},
    {&TUpdateTagInfo::RunParameters, &TInfoPage::RunParameters},
};

} // namespace

TInfoPage ReadInfoPage(std::string_view text, const TUpdateTagInfo& tags) {
    TInfoPage page;
    for (const std::string& line : SplitPageLines(text)) {
        const auto name = MetaTagName(line);
        if (!name) {
            continue;
        }
        for (const auto& field : tagFields) {
            if (*name == tags.*field.Name) {
                page.*field.Value = ExtractContent(line);
            }
        }
    }
    return page;
}

std::string ExtractContent(const std::string& line) {
    static constexpr std::string_view marker = "CONTENT=";
    std::string upper = line;
    // ASCII letters only, whatever the locale.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    const auto found = upper.find(marker);
    if (found == std::string::npos) {
        return {};
    }
    // The opening quote is skipped unexamined.
    return ValueFrom(line, found + marker.size() + 1);
}

bool VersionIsNewer(const std::string& installed, const std::string& offered,
                    TUpdateVersionFormat format) {
    switch (format) {
    case TUpdateVersionFormat::vfStandard:
        return IsStandardNewer(installed, offered);
    case TUpdateVersionFormat::vfString:
        return offered > installed;
    case TUpdateVersionFormat::vfNumber: {
        const auto l = DecimalNumber(installed);
        const auto w = DecimalNumber(offered);
        return l && w && *w > *l;
    }
    }
    return false;
}
