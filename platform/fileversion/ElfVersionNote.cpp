// Finds our version note in an ELF file. The note is written by cmake/ZsVersionNote.cmake:
// owner "ZeltoSonaro", type 1, a 52-byte little-endian fixed version record as descriptor.
// Loaded files carry it in a PT_NOTE segment; the section table is the fallback for files
// whose program headers hold no note.

#include "VersionReaders.h"

#include <cstring>

namespace {

constexpr char kNoteOwner[] = "ZeltoSonaro"; // with its terminating zero: 12 bytes
constexpr std::uint32_t kNoteType = 1;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kShtNote = 7;
// Far more headers than any real file has; bounds the work a hostile file can ask for.
constexpr std::uint32_t kMaxHeaders = 4096;
// Notes looked at in the whole file, over every region. A real executable has a handful; a
// hostile one could point thousands of headers at one region of tiny notes, so without a cap
// the walk would grow with headers times notes.
constexpr std::uint32_t kMaxNotes = 1024;

struct ElfLayout {
    bool is64 = false;
    std::uint64_t phoff = 0, shoff = 0;
    std::uint16_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
};

struct NoteRegion {
    std::uint64_t offset = 0, size = 0, align = 0;
};

bool ReadLayout(const TByteSource& source, ElfLayout& layout) {
    std::uint8_t ident[16];
    if (!source.Read(0, ident, sizeof ident)) {
        return false;
    }
    // Our notes are little-endian, and so are the files that carry them.
    if ((ident[4] != 1 && ident[4] != 2) || ident[5] != 1 || ident[6] != 1) {
        return false;
    }
    layout.is64 = ident[4] == 2;
    if (layout.is64) {
        return source.U64(0x20, layout.phoff) && source.U64(0x28, layout.shoff) &&
               source.U16(0x36, layout.phentsize) && source.U16(0x38, layout.phnum) &&
               source.U16(0x3A, layout.shentsize) && source.U16(0x3C, layout.shnum);
    }
    std::uint32_t phoff = 0, shoff = 0;
    const bool ok = source.U32(0x1C, phoff) && source.U32(0x20, shoff) &&
                    source.U16(0x2A, layout.phentsize) && source.U16(0x2C, layout.phnum) &&
                    source.U16(0x2E, layout.shentsize) && source.U16(0x30, layout.shnum);
    layout.phoff = phoff;
    layout.shoff = shoff;
    return ok;
}

bool ReadProgramHeader(const TByteSource& source, const ElfLayout& layout, std::uint64_t at,
                       std::uint32_t& type, NoteRegion& region) {
    if (!source.U32(at, type)) {
        return false;
    }
    if (layout.is64) {
        return source.U64(at + 8, region.offset) && source.U64(at + 32, region.size) &&
               source.U64(at + 48, region.align);
    }
    std::uint32_t offset = 0, size = 0, align = 0;
    const bool ok =
        source.U32(at + 4, offset) && source.U32(at + 16, size) && source.U32(at + 28, align);
    region = {offset, size, align};
    return ok;
}

bool ReadSectionHeader(const TByteSource& source, const ElfLayout& layout, std::uint64_t at,
                       std::uint32_t& type, NoteRegion& region) {
    if (!source.U32(at + 4, type)) {
        return false;
    }
    if (layout.is64) {
        return source.U64(at + 24, region.offset) && source.U64(at + 32, region.size) &&
               source.U64(at + 48, region.align);
    }
    std::uint32_t offset = 0, size = 0, align = 0;
    const bool ok =
        source.U32(at + 16, offset) && source.U32(at + 20, size) && source.U32(at + 32, align);
    region = {offset, size, align};
    return ok;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t align) {
    return (value + align - 1) / align * align;
}

// Walks the notes of one region; every note must lie wholly inside it. Each note looked at
// is taken from `budget`; the walk stops when it is spent.
bool FindInRegion(const TByteSource& source, const NoteRegion& region, std::uint32_t& budget,
                  TFixedFileInfo& record) {
    if (region.offset > source.Size() || region.size > source.Size() - region.offset) {
        return false;
    }
    const std::uint64_t align = region.align == 8 ? 8 : 4;
    const std::uint64_t end = region.offset + region.size;
    std::uint64_t at = region.offset;
    while (end - at >= 12 && budget > 0) {
        --budget;
        std::uint32_t nameSize = 0, descSize = 0, type = 0;
        if (!source.U32(at, nameSize) || !source.U32(at + 4, descSize) ||
            !source.U32(at + 8, type)) {
            return false;
        }
        const std::uint64_t nameAt = at + 12;
        const std::uint64_t descAt = nameAt + AlignUp(nameSize, align);
        const std::uint64_t next = descAt + AlignUp(descSize, align);
        if (next > end) {
            return false;
        }
        if (nameSize == sizeof kNoteOwner && type == kNoteType &&
            descSize == kFixedFileInfoStoredSize) {
            char name[sizeof kNoteOwner];
            if (source.Read(nameAt, name, sizeof name) &&
                std::memcmp(name, kNoteOwner, sizeof name) == 0) {
                return ParseFixedFileInfo(source, descAt, record);
            }
        }
        at = next;
    }
    return false;
}

} // namespace

bool ReadElfVersionNote(const TByteSource& source, TFixedFileInfo& record) {
    ElfLayout layout;
    if (!ReadLayout(source, layout)) {
        return false;
    }
    std::uint32_t budget = kMaxNotes;
    const std::uint16_t phMin = layout.is64 ? 56 : 32;
    if (layout.phoff != 0 && layout.phoff < source.Size() && layout.phentsize >= phMin &&
        layout.phnum <= kMaxHeaders) {
        for (std::uint32_t i = 0; i < layout.phnum; ++i) {
            std::uint32_t type = 0;
            NoteRegion region;
            if (!ReadProgramHeader(source, layout,
                                   layout.phoff + std::uint64_t{i} * layout.phentsize, type,
                                   region)) {
                break;
            }
            if (type == kPtNote && FindInRegion(source, region, budget, record)) {
                return true;
            }
        }
    }
    const std::uint16_t shMin = layout.is64 ? 64 : 40;
    if (layout.shoff != 0 && layout.shoff < source.Size() && layout.shentsize >= shMin &&
        layout.shnum <= kMaxHeaders) {
        for (std::uint32_t i = 0; i < layout.shnum; ++i) {
            std::uint32_t type = 0;
            NoteRegion region;
            if (!ReadSectionHeader(source, layout,
                                   layout.shoff + std::uint64_t{i} * layout.shentsize, type,
                                   region)) {
                break;
            }
            if (type == kShtNote && FindInRegion(source, region, budget, record)) {
                return true;
            }
        }
    }
    return false;
}
