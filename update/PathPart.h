#pragma once

#include <string>
#include <string_view>

// What follows the last of `separators` in `path`: the whole path when it holds none. A name
// from the information page may be written with either separator; a local path uses "/".
std::string LastPathPart(const std::string& path, std::string_view separators = "/\\");
