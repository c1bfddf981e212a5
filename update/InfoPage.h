#pragma once

#include "WebUpdateProperties.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the update information page and comparing versions; pure functions the checker
// builds on.

// The values an information page carries, one per tag; empty when the page has no such tag.
struct TInfoPage {
    std::string ProductName{};    // wuProduct: must not be empty
    std::string ClientSideName{}; // wuClientSideName: the update file's name on this machine
    std::string Version{};        // wuVersion: the version on offer, must not be empty
    std::string Author{};         // wuAuthor
    std::string Email{};          // wuEmail
    std::string Download{};       // wuDownload: the update file's address
    std::string Redirection{};    // wuRedirection: a further page that replaces this one
    std::string RunParameters{};  // wuRunParameters
};

// Reads a page under the tag names of `tags`. The text is cut into lines at CR, LF or CR LF (a
// NUL ends it). A line counts by its first "META NAME" (exact case): the two characters after
// that text are skipped, and the name runs up to the first double quote within the next 255
// characters (empty when there is none); every value whose tag has that name becomes
// ExtractContent(line), and a later line overwrites an earlier one.
TInfoPage ReadInfoPage(std::string_view text, const TUpdateTagInfo& tags);

// The value of the first "CONTENT=" (any letter case) in the line: the character after it is
// skipped, and the value runs up to the first double quote within the next 255 characters.
// Empty when the line has no "CONTENT=" or no such quote.
std::string ExtractContent(const std::string& line);

// True when `offered` is newer than `installed` in the given format.
bool VersionIsNewer(const std::string& installed, const std::string& offered,
                    TUpdateVersionFormat format);
