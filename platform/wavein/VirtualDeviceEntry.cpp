/*
 * Builds the list of virtual devices from their text description. ParseVirtualCapture cuts out the
 * entries, ParseEntry keeps the wording of each and puts it in front of an error, ParseEntryInto
 * splits off the kind and walks the pairs, and ApplyKey checks one value and stores it. A reason
 * from ApplyKey travels up into the entry's Error, so look at Error before using the other fields,
 * which may be only partly filled.
 */
#include "VirtualDeviceEntry.h"

#include "Outcome.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace {

// Exclusive limit on the size of ppm. The capture multiplies its frame rate by 1 + ppm / 1e6, so
// that factor stays between 0.9 and 1.1; ppm=50 turns 48000 frames per second into 48002.4.
constexpr double maxPpm = 100000;

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    // Blank input leaves here, which keeps npos out of the arithmetic below.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::optional<double> ParseNumber(std::string_view s) {
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Besides text that is no number, this refuses an empty value, a number with anything after it
    // and one too large for a double.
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

// Applies one key=value to the device, or says why it does not fit.
TOutcome<> ApplyKey(TVirtualEntry& device, std::string_view key, std::string_view value) {
    const auto number = ParseNumber(value);
    const auto badValue = "bad value '" + std::string(value) + "' for " + std::string(key);
    if (key == "speed") {
        if (!number || *number < 0) {
            return Failed(badValue + " (a number, 0 or more)");
        }
        device.Speed = *number;
    } else if (key == "ppm") {
        // Beyond a tenth the device would not stand for a drifting clock any more.
        if (!number || std::abs(*number) >= maxPpm) {
            return Failed(badValue + " (parts per million, between -100000 and 100000)");
        }
        // Set for ppm=0 as well, since a Ppm of zero alone would look the same as no ppm given.
        device.OwnClock = true;
        device.Ppm = *number;
    } else if (key == "lose" || key == "loseat") {
        if (!number || *number < 0) {
            return Failed(badValue + " (seconds, 0 or more)");
        }
        (key == "lose" ? device.LoseSeconds : device.LoseAtSeconds) = *number;
    } else if (key == "freq" && device.Kind == TVirtualKind::Tone) {
        if (!number || *number <= 0) {
            return Failed(badValue + " (Hz, above 0)");
        }
        device.Freq = *number;
    } else if (key == "amp" && device.Kind == TVirtualKind::Tone) {
        if (!number || *number < 0 || *number > 1) {
            return Failed(badValue + " (0 to 1)");
        }
        device.Amp = *number;
    } else if (key == "path" && device.Kind == TVirtualKind::File) {
        if (value.empty()) {
            return Failed("empty path");
        }
        // Commas and semicolons have split the text before this point, so a path cannot contain
        // them; it may contain '=', as only the first one in a pair splits it.
        device.Path = value;
    } else {
        return Failed("unknown key '" + std::string(key) + "'");
    }
    return {};
}

void ParseEntryInto(TVirtualEntry& device, std::string_view entry) {
    const auto colon = entry.find(':');
    const auto kindText = Trim(entry.substr(0, colon));
    const auto kind = ParseKind(kindText);
    if (!kind) {
        device.Error =
            "unknown kind '" + std::string(kindText) + "' (tone, ramp, file, dead or refuse)";
        return;
    }
    // Stored before the pairs are read because ApplyKey goes by Kind to decide whether freq, amp
    // and path are known keys.
    device.Kind = *kind;
    if (colon != std::string_view::npos) {
        auto rest = entry.substr(colon + 1);
        while (device.Error.empty()) {
            const auto comma = rest.find(',');
            const auto pair = rest.substr(0, comma);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) {
                device.Error = "expected key=value, found '" + std::string(Trim(pair)) + "'";
            } else {
                // A non-empty reason ends the loop, so the first error is the one kept. A key
                // given twice is accepted and the later value wins.
                device.Error =
                    ApplyKey(device, Trim(pair.substr(0, equals)), Trim(pair.substr(equals + 1)))
                        .Reason();
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest = rest.substr(comma + 1);
        }
    }
    if (device.Error.empty() && device.Kind == TVirtualKind::File && device.Path.empty()) {
        device.Error = "a file device needs path=";
    }
}

TVirtualEntry ParseEntry(std::string_view entry) {
    TVirtualEntry device;
    device.Text = entry;
    ParseEntryInto(device, entry);
    if (!device.Error.empty()) {
        // "tone:amp=2" ends up as "ZS_VIRTUAL_CAPTURE entry 'tone:amp=2': bad value '2' for amp (0
        // to 1)".
        device.Error = "ZS_VIRTUAL_CAPTURE entry '" + device.Text + "': " + device.Error;
    }
    return device;
}

} // namespace

std::vector<TVirtualEntry> ParseVirtualCapture(std::string_view text) {
    std::vector<TVirtualEntry> entries;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const auto entry = Trim(text.substr(0, semicolon));
        // Blank pieces take no place in the list: "tone;;dead;" gives two entries.
        if (!entry.empty()) {
            entries.push_back(ParseEntry(entry));
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        text = text.substr(semicolon + 1);
    }
    return entries;
}
