#pragma once

#include "WebUpdateProperties.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the update information page and comparing versions; pure functions the checker
// builds on.

// Cuts a text into lines at CR, LF or CR LF; a NUL ends the text.
std::vector<std::string> SplitPageLines(std::string_view text);

// The tag name of the first "META NAME" (exact case) in the line: the two characters after that
// text are skipped, and the name runs up to the first double quote within the next 255
// characters (empty when there is none). Nothing when the line has no "META NAME".
std::optional<std::string> MetaTagName(const std::string& line);

// The value of the first "CONTENT=" (any letter case) in the line: the character after it is
// skipped, and the value runs up to the first double quote within the next 255 characters.
// Empty when the line has no "CONTENT=" or no such quote.
std::string ExtractTagContent(const std::string& line);

// True when `offered` is newer than `installed` in the given format.
bool VersionIsNewer(const std::string& installed, const std::string& offered,
                    TUpdateVersionFormat format);
