/*
 * Turns a semicolon-separated text into device specs, one for each piece that is not blank. A
 * piece is split at its first colon into a kind and key=value pairs, and the pairs are applied in
 * order to a spec that already knows its kind. Malformed input is not dropped: the first problem
 * ends the parsing of that entry and stays as text in its Error, while the entries after it are
 * still read.
 */
#include "VirtualCaptureSpec.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace {

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    // For "  tone " first is 2 and last is 5, so 5 - 2 + 1 = 4 characters remain.
    return s.substr(first, last - first + 1);
}

std::optional<double> ParseNumber(std::string_view s) {
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so "1.5x" is caught by the end check;
    // it also reads "inf" and "nan", which isfinite refuses.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<TVirtualKind> ParseKind(std::string_view s) {
    if (s == "tone") {
        return TVirtualKind::Tone;
    }
    if (s == "ramp") {
        return TVirtualKind::Ramp;
    }
    if (s == "file") {
        return TVirtualKind::File;
    }
    if (s == "dead") {
        return TVirtualKind::Dead;
    }
    if (s == "refuse") {
        return TVirtualKind::Refuse;
    }
    return std::nullopt;
}

// Applies one key=value to the spec; returns why it does not fit, or an empty string.
std::string ApplyKey(TVirtualSpec& spec, std::string_view key, std::string_view value) {
    // Parsed before the key is looked at; the path branch ignores the result, so text that is no
    // number does no harm there.
    const auto number = ParseNumber(value);
    const auto badValue = "bad value '" + std::string(value) + "' for " + std::string(key);
    if (key == "speed") {
        if (!number || *number < 0) {
            return badValue + " (a number, 0 or more)";
        }
        spec.Speed = *number;
    } else if (key == "freq" && spec.Kind == TVirtualKind::Tone) {
        if (!number || *number <= 0) {
            return badValue + " (Hz, above 0)";
        }
        spec.Freq = *number;
    } else if (key == "amp" && spec.Kind == TVirtualKind::Tone) {
        if (!number || *number < 0 || *number > 1) {
            return badValue + " (0 to 1)";
        }
        spec.Amp = *number;
    } else if (key == "path" && spec.Kind == TVirtualKind::File) {
        if (value.empty()) {
            return "empty path";
        }
        spec.Path = value;
    } else {
        // Keys of another kind end up here too: freq on a ramp is reported as unknown.
        return "unknown key '" + std::string(key) + "'";
    }
    return {};
}

void ParseEntryInto(TVirtualSpec& spec, std::string_view entry) {
    const auto colon = entry.find(':');
    // Without a colon the count is npos and substr takes the whole entry, so a bare "dead" works.
    const auto kindText = Trim(entry.substr(0, colon));
    const auto kind = ParseKind(kindText);
    if (!kind) {
        spec.Error =
            "unknown kind '" + std::string(kindText) + "' (tone, ramp, file, dead or refuse)";
        return;
    }
    spec.Kind = *kind;
    if (colon != std::string_view::npos) {
        auto rest = entry.substr(colon + 1);
        while (spec.Error.empty()) {
            const auto comma = rest.find(',');
            const auto pair = rest.substr(0, comma);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) {
                spec.Error = "expected key=value, found '" + std::string(Trim(pair)) + "'";
            } else {
                spec.Error =
                    ApplyKey(spec, Trim(pair.substr(0, equals)), Trim(pair.substr(equals + 1)));
            }
            if (comma == std::string_view::npos) {
                break;
            }
            // After a trailing comma rest is empty and the loop still runs once more, so
            // "tone:freq=100," fails with "expected key=value, found ''".
            rest = rest.substr(comma + 1);
        }
    }
    // Has to wait until the pairs are read, and also catches a bare "file" without a colon.
    if (spec.Error.empty() && spec.Kind == TVirtualKind::File && spec.Path.empty()) {
        spec.Error = "a file device needs path=";
    }
}

TVirtualSpec ParseEntry(std::string_view entry) {
    TVirtualSpec spec;
    spec.Text = entry;
    ParseEntryInto(spec, entry);
    if (!spec.Error.empty()) {
        spec.Error = "ZS_VIRTUAL_CAPTURE entry '" + spec.Text + "': " + spec.Error;
    }
    return spec;
}

} // namespace

std::vector<TVirtualSpec> ParseVirtualCapture(std::string_view text) {
    std::vector<TVirtualSpec> specs;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const auto entry = Trim(text.substr(0, semicolon));
        if (!entry.empty()) {
            // Malformed entries are added as well, so the ones after them keep their positions.
            specs.push_back(ParseEntry(entry));
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        text = text.substr(semicolon + 1);
    }
    return specs;
}
