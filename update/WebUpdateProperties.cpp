#include "WebUpdateProperties.h"

namespace {

constexpr char httpScheme[] = "http://";
constexpr std::size_t httpSchemeLength = sizeof httpScheme - 1;

bool StartsWithHttpScheme(const std::string& value) {
    if (value.size() < httpSchemeLength) {
        return false;
    }
    for (std::size_t i = 0; i < httpSchemeLength; ++i) {
        const char c = value[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != httpScheme[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

void TUpdateProductInfo::SetURL(const std::string& value) {
    url_ = StartsWithHttpScheme(value) ? value : httpScheme + value;
}
