// Reads the fixed version record from the VS_VERSION_INFO resource of a PE file, the way the
// platform's version service finds it: resource type 16, then name 1 (else the first name), then
// the first language. Every structure is checked against the bounds of what contains it.

#include "VersionReaders.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t resourceTypeVersion = 16;
constexpr std::uint32_t versionInfoName = 1;
constexpr std::uint32_t subdirectoryBit = 0x80000000;
constexpr std::uint32_t namedEntryBit = 0x80000000;
// The format allows 96 sections; a directory of version resources has a handful of entries.
constexpr std::uint16_t maxSections = 96;
constexpr std::uint32_t maxDirectoryEntries = 1024;
// Type, name and language directories, plus one spare level.
constexpr int maxResourceDepth = 4;
// "VS_VERSION_INFO" in UTF-16LE with its terminating zero.
constexpr char16_t versionKey[] = u"VS_VERSION_INFO";
// wLength, wValueLength, wType, the key, padded to 32 bits.
constexpr std::uint32_t versionValueOffset = (6 + sizeof versionKey + 3) / 4 * 4;

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0; // bytes present in the file
    std::uint32_t rawOffset = 0;
};

class PeImage {
  public:
    explicit PeImage(const TByteSource& source) : source_(source) {}

    bool Load(std::uint32_t& resourceRva, std::uint32_t& resourceSize);

    // File offset of count bytes at rva, all inside the file data of one section.
    bool Map(std::uint64_t rva, std::uint64_t count, std::uint64_t& offset) const {
        for (const Section& section : sections_) {
            const std::uint64_t start = section.virtualAddress;
            if (rva >= start && rva - start <= section.rawSize &&
                count <= section.rawSize - (rva - start)) {
                offset = std::uint64_t{section.rawOffset} + (rva - start);
                return true;
            }
        }
        return false;
    }

  private:
    const TByteSource& source_;
    std::vector<Section> sections_;
};

bool PeImage::Load(std::uint32_t& resourceRva, std::uint32_t& resourceSize) {
    std::uint32_t peAt = 0, signature = 0;
    if (!source_.U32(0x3C, peAt) || !source_.U32(peAt, signature) || signature != 0x00004550) {
        return false; // "PE\0\0"
    }
    const std::uint64_t coff = std::uint64_t{peAt} + 4;
    std::uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!source_.U16(coff + 2, sectionCount) || !source_.U16(coff + 16, optionalSize) ||
        sectionCount > maxSections) {
        return false;
    }
    const std::uint64_t optional = coff + 20;
    if (!source_.U16(optional, magic) || (magic != 0x10B && magic != 0x20B)) {
        return false;
    }
    const std::uint64_t countAt = magic == 0x20B ? 108 : 92;
    const std::uint64_t directoriesAt = countAt + 4;
    const std::uint64_t resourceEntryAt = directoriesAt + 2 * 8;
    std::uint32_t directoryCount = 0;
    if (resourceEntryAt + 8 > optionalSize || !source_.U32(optional + countAt, directoryCount) ||
        directoryCount <= 2 || !source_.U32(optional + resourceEntryAt, resourceRva) ||
        !source_.U32(optional + resourceEntryAt + 4, resourceSize)) {
        return false;
    }
    const std::uint64_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * 40;
        Section section;
        std::uint32_t virtualSize = 0;
        if (!source_.U32(at + 8, virtualSize) || !source_.U32(at + 12, section.virtualAddress) ||
            !source_.U32(at + 16, section.rawSize) || !source_.U32(at + 20, section.rawOffset)) {
            return false;
        }
        // Bytes past the virtual size are padding, not part of the section.
        if (virtualSize != 0) {
            section.rawSize = std::min(section.rawSize, virtualSize);
        }
        sections_.push_back(section);
    }
    return resourceRva != 0 && resourceSize != 0;
}

// The resource tree: offsets inside it are relative to its start and must stay inside it.
class ResourceTree {
  public:
    ResourceTree(const TByteSource& source, const PeImage& image, std::uint32_t rva,
                 std::uint32_t size)
        : source_(source), image_(image), rva_(rva), size_(size) {}

    bool U16(std::uint32_t at, std::uint16_t& value) const {
        std::uint64_t offset = 0;
        return Locate(at, 2, offset) && source_.U16(offset, value);
    }
    bool U32(std::uint32_t at, std::uint32_t& value) const {
        std::uint64_t offset = 0;
        return Locate(at, 4, offset) && source_.U32(offset, value);
    }

    // The entry of the directory at `directory` whose id is `id`; with `orFirst`, the first
    // entry when none has it. Answers the entry's target (subdirectory bit included).
    bool Pick(std::uint32_t directory, std::uint32_t id, bool orFirst,
              std::uint32_t& target) const {
        std::uint16_t named = 0, ids = 0;
        if (!U16(directory + 12, named) || !U16(directory + 14, ids)) {
            return false;
        }
        const std::uint32_t count = std::uint32_t{named} + ids;
        if (count == 0 || count > maxDirectoryEntries) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t name = 0;
            const std::uint32_t entry = directory + 16 + 8 * i;
            if (!U32(entry, name) || !U32(entry + 4, target)) {
                return false;
            }
            if ((name & namedEntryBit) == 0 && name == id) {
                return true;
            }
        }
        return orFirst && U32(directory + 16 + 4, target);
    }

  private:
    bool Locate(std::uint32_t at, std::uint32_t count, std::uint64_t& offset) const {
        return at <= size_ && count <= size_ - at &&
               image_.Map(std::uint64_t{rva_} + at, count, offset);
    }

    const TByteSource& source_;
    const PeImage& image_;
    std::uint32_t rva_, size_;
};

// The data entry of the version resource, relative to the tree's start.
bool FindVersionDataEntry(const ResourceTree& tree, std::uint32_t& dataEntry) {
    std::uint32_t visited[maxResourceDepth] = {};
    std::uint32_t directory = 0;
    for (int depth = 0; depth < maxResourceDepth; ++depth) {
        if (std::find(visited, visited + depth, directory) != visited + depth) {
            return false; // a directory that contains itself
        }
        visited[depth] = directory;
        std::uint32_t target = 0;
        const bool found = depth == 0   ? tree.Pick(directory, resourceTypeVersion, false, target)
                           : depth == 1 ? tree.Pick(directory, versionInfoName, true, target)
                                        : tree.Pick(directory, 0, true, target);
        if (!found) {
            return false;
        }
        if ((target & subdirectoryBit) == 0) {
            // A data entry straight under the type directory is not a named resource.
            dataEntry = target;
            return depth >= 1;
        }
        directory = target & ~subdirectoryBit;
    }
    return false;
}

} // namespace

bool ReadPeVersionResource(const TByteSource& source, TFixedFileInfo& record) {
    PeImage image(source);
    std::uint32_t resourceRva = 0, resourceSize = 0;
    if (!image.Load(resourceRva, resourceSize)) {
        return false;
    }
    const ResourceTree tree(source, image, resourceRva, resourceSize);
    std::uint32_t dataEntry = 0, dataRva = 0, dataSize = 0;
    if (!FindVersionDataEntry(tree, dataEntry) || !tree.U32(dataEntry, dataRva) ||
        !tree.U32(dataEntry + 4, dataSize)) {
        return false;
    }
    // VS_VERSIONINFO: its length inside the resource data, the key, then the fixed record.
    std::uint64_t block = 0;
    std::uint16_t length = 0, valueLength = 0;
    if (dataSize < versionValueOffset + fixedFileInfoStoredSize ||
        !image.Map(dataRva, dataSize, block) || !source.U16(block, length) ||
        !source.U16(block + 2, valueLength) || length > dataSize ||
        length < versionValueOffset + fixedFileInfoStoredSize ||
        valueLength < fixedFileInfoStoredSize ||
        versionValueOffset + std::uint32_t{valueLength} > length) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(versionKey); ++i) {
        std::uint16_t unit = 0;
        if (!source.U16(block + 6 + 2 * i, unit) || unit != versionKey[i]) {
            return false;
        }
    }
    return ParseFixedFileInfo(source, block + versionValueOffset, record);
}
