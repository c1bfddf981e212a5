/*
 * Chooses a reader by the first bytes of the input, ELF or PE, and formats the version it finds.
 * The file and memory entry points both wrap their input in a TByteSource and share ReadFrom. The
 * chosen reader locates the record and passes its offset to ParseFixedFileInfo, which assigns the
 * result after its checks have passed.
 */
#include "FixedFileInfo.h"

#include "VersionReaders.h"

namespace {

bool ReadFrom(const TByteSource& source, TFixedFileInfo& record) {
    std::uint8_t magic[4] = {};
    if (!source.Read(0, magic, sizeof magic)) {
        return false;
    }
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
        return ReadElfVersionNote(source, record);
    }
    if (magic[0] == 'M' && magic[1] == 'Z') {
        return ReadPeVersionResource(source, record);
    }
    return false;
}

} // namespace

bool ReadFixedFileInfo(const std::string& fileName, TFixedFileInfo& record) {
    const TByteSource source(fileName);
    return source.Valid() && ReadFrom(source, record);
}

bool ReadFixedFileInfo(std::span<const std::uint8_t> bytes, TFixedFileInfo& record) {
    const TByteSource source(bytes);
    return ReadFrom(source, record);
}

bool ParseFixedFileInfo(const TByteSource& source, std::uint64_t offset, TFixedFileInfo& record) {
    std::uint32_t words[11];
    for (std::size_t i = 0; i < 11; ++i) {
        if (!source.U32(offset + 4 * i, words[i])) {
            return false;
        }
    }
    // The two date words must be there too, although they are not kept.
    std::uint8_t dates[8];
    // Eleven words fill bytes 0 to 43, so the dates start at 44 and the stored record ends at 52.
    if (words[0] != fixedFileInfoSignature || !source.Read(offset + 44, dates, sizeof dates)) {
        return false;
    }
    record = TFixedFileInfo{words[0], words[1], words[2], words[3], words[4], words[5],
                            words[6], words[7], words[8], words[9], words[10]};
    return true;
}

std::string VersionText(const TFixedFileInfo& record) {
    return std::to_string(record.dwFileVersionMS >> 16) + "." +
           std::to_string(record.dwFileVersionMS & 0xFFFF) + "." +
           std::to_string(record.dwFileVersionLS >> 16) + "." +
           std::to_string(record.dwFileVersionLS & 0xFFFF);
}

std::string FileVersionText(const std::string& fileName) {
    TFixedFileInfo record;
    // The result can be ignored, since a failed read leaves the zeroes of the default record.
    ReadFixedFileInfo(fileName, record);
    return VersionText(record);
}
