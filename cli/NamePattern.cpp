#include "NamePattern.h"

#include "CommandLine.h"
#include "Exception.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The conversions handed to strftime; the other letters stay as written.
constexpr std::string_view timeFields = "aAbBcCdDeFgGhHIjklmMpPrRsStTuUVwWxXyYzZ";
// The widest a field may be padded: more than any number or date needs, far less than a name may
// hold.
constexpr std::size_t maxFieldWidth = 20;
// The ones that change every second.
constexpr std::string_view secondFields = "crsSTX";

// One field of the pattern: `at` is its '%', `length` runs to its letter.
struct TField {
    std::size_t length = 0;
    char letter = 0;
    std::string width; // the digits between '%' and the letter
};

TField FieldAt(const std::string& pattern, std::size_t at) {
    TField field;
    std::size_t end = at + 1;
    while (end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end])) != 0) {
        ++end;
    }
    if (end < pattern.size()) {
        field.letter = pattern[end];
        field.width = pattern.substr(at + 1, end - at - 1);
        field.length = end - at + 1;
    }
    return field;
}

// Read without its leading zeros, so that no count of digits can overflow.
bool TooWide(const std::string& width) {
    const std::size_t first = width.find_first_not_of('0');
    return first != std::string::npos &&
           (width.size() - first > 2 || std::stoul(width.substr(first)) > maxFieldWidth);
}

bool IsTimeField(char letter) {
    return letter != 0 && timeFields.find(letter) != std::string_view::npos;
}

// Creates `name` if no file has it; False when one has. Raises for any other failure.
bool CreateNew(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        return false;
    }
    if (fd < 0) {
        throw Exception("Cannot create file \"" + name + "\". " + SystemReason(errno));
    }
    close(fd);
    return true;
}

// `name` with "-<copy>" before its extension.
std::string Copy(const std::string& name, int copy) {
    const std::filesystem::path path(name);
    std::filesystem::path renamed = path;
    renamed.replace_filename(path.stem().string() + "-" + std::to_string(copy) +
                             path.extension().string());
    return renamed.string();
}

} // namespace

TNamePattern::TNamePattern(std::string pattern) : pattern_(std::move(pattern)) {
    for (std::size_t at = pattern_.find('%'); at != std::string::npos;
         at = pattern_.find('%', at + 1)) {
        const TField field = FieldAt(pattern_, at);
        const bool counter = field.letter == 'n';
        const bool time = IsTimeField(field.letter);
        if (field.letter == '%' && field.width.empty()) {
            fields_ = true;
            ++at; // "%%" is one literal '%'
        } else if (counter || time) {
            if (TooWide(field.width)) {
                throw TUsageError("the field '" + pattern_.substr(at, field.length) + "' in '" +
                                  pattern_ + "' is too wide: pad to " +
                                  std::to_string(maxFieldWidth) + " characters at most");
            }
            fields_ = true;
            counter_ = counter_ || counter;
            seconds_ = seconds_ || secondFields.find(field.letter) != std::string_view::npos;
            at += field.length - 1;
        }
    }
}

std::string TNamePattern::Expand(std::time_t when, int number) const {
    // The pattern as strftime reads it: the counter written out, every other '%' kept literal.
    std::string format;
    for (std::size_t at = 0; at < pattern_.size();) {
        if (pattern_[at] != '%') {
            format += pattern_[at++];
            continue;
        }
        const TField field = FieldAt(pattern_, at);
        if (field.letter == 'n') {
            const std::string digits = std::to_string(number);
            const std::size_t width = field.width.empty() ? 0 : std::stoul(field.width);
            format += std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
            at += field.length;
        } else if ((field.letter == '%' && field.width.empty()) || IsTimeField(field.letter)) {
            format += pattern_.substr(at, field.length);
            at += field.length;
        } else {
            format += "%%";
            ++at;
        }
    }
    std::tm local{};
    localtime_r(&when, &local);
    // strftime tells a name that does not fit from an empty one only by its length.
    for (std::size_t size = format.size() * 4 + 64; size <= 1 << 16; size *= 4) {
        std::vector<char> name(size);
        const std::size_t length = std::strftime(name.data(), size, format.c_str(), &local);
        if (length > 0 || format.empty()) {
            return std::string(name.data(), length);
        }
    }
    return pattern_;
}

std::string TNamePattern::Claim(std::time_t when) {
    if (counter_) {
        for (;; ++next_) {
            const std::string name = Expand(when, next_);
            if (CreateNew(name)) {
                ++next_;
                return name;
            }
        }
    }
    const std::string name = Expand(when, next_++);
    if (CreateNew(name)) {
        return name;
    }
    for (int copy = 2;; ++copy) {
        if (CreateNew(Copy(name, copy))) {
            return Copy(name, copy);
        }
    }
}
