/*
 * Cuts a path after its last separator; a trailing separator leaves an empty name.
 */
#include "PathPart.h"

std::string LastPathPart(const std::string& path, std::string_view separators) {
    const auto separator = path.find_last_of(separators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}
