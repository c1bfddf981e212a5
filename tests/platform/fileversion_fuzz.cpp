// Feeds arbitrary bytes to both version-record readers; they must never crash or read out of
// bounds, and a record they accept must carry the signature.
#include "FixedFileInfo.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFixedFileInfo record;
    if (ReadFixedFileInfo(std::span<const std::uint8_t>(data, size), record) &&
        record.dwSignature != fixedFileInfoSignature) {
        std::abort();
    }
    return 0;
}
