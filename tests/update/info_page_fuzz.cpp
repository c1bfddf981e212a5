// Feeds arbitrary bytes to the information page reader and the version comparison: the first
// byte picks the version format, the text up to the first newline is the installed version,
// the rest is the page.
#include "InfoPage.h"
#include "WebUpdate.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto newline = input.find('\n');
    TWebUpdate update(nullptr);
    update.ProductInfo().VersionFormat = static_cast<TUpdateVersionFormat>(data[0] % 4);
    update.ProductInfo().Version = std::string(input.substr(0, newline));
    update.ParseInfoPage(newline == std::string_view::npos ? input : input.substr(newline + 1));
    update.IsNewerVersion();
    return 0;
}
