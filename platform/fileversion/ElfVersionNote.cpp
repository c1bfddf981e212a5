// Finds our version note in an ELF file. The note is written by cmake/ZsVersionNote.cmake:
// owner "ZeltoSonaro", type 1, a 52-byte little-endian fixed version record as descriptor.
// Loaded files carry it in a PT_NOTE segment; the section table is the fallback for files
// whose program headers hold no note.

#include "VersionReaders.h"

#include <cstring>

namespace {

constexpr char noteOwner[] = "ZeltoSonaro"; // with its terminating zero: 12 bytes
constexpr std::uint32_t noteType = 1;
constexpr std::uint32_t ptNote = 4;
constexpr std::uint32_t shtNote = 7;
// Far more headers than any real file has; bounds the work a hostile file can ask for.
constexpr std::uint32_t maxHeaders = 4096;
// Notes looked at in the whole file, over every region. A real executable has a handful; a
// hostile one could point thousands of headers at one region of tiny notes, so without a cap
// the walk would grow with headers times notes.
constexpr std::uint32_t maxNotes = 1024;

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

// Where one kind of header table keeps an entry's fields, as byte offsets within the entry.
struct TableKind {
    std::uint32_t regionType; // the entry type of a note region
    std::uint16_t minEntry;
    std::uint64_t type, offset, size, align;
};
constexpr TableKind program32{ptNote, 32, 0, 4, 16, 28};
constexpr TableKind program64{ptNote, 56, 0, 8, 32, 48};
constexpr TableKind section32{shtNote, 40, 4, 16, 20, 32};
constexpr TableKind section64{shtNote, 64, 4, 24, 32, 48};

// An address-sized field: 64 bits in a 64-bit file, else 32.
bool ReadWord(const TByteSource& source, bool is64, std::uint64_t at, std::uint64_t& value) {
    if (is64) {
        return source.U64(at, value);
    }
    std::uint32_t word = 0;
    const bool ok = source.U32(at, word);
    value = word;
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
        if (nameSize == sizeof noteOwner && type == noteType &&
            descSize == fixedFileInfoStoredSize) {
            char name[sizeof noteOwner];
            if (source.Read(nameAt, name, sizeof name) &&
                std::memcmp(name, noteOwner, sizeof name) == 0) {
                return ParseFixedFileInfo(source, descAt, record);
            }
        }
        at = next;
    }
    return false;
}

// Walks one header table: each entry of the note type names a region to search.
bool FindInTable(const TByteSource& source, bool is64, const TableKind& kind, std::uint64_t tableAt,
                 std::uint16_t entrySize, std::uint16_t count, std::uint32_t& budget,
                 TFixedFileInfo& record) {
    if (tableAt == 0 || tableAt >= source.Size() || entrySize < kind.minEntry ||
        count > maxHeaders) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = tableAt + std::uint64_t{i} * entrySize;
        std::uint32_t type = 0;
        NoteRegion region;
        if (!source.U32(at + kind.type, type) ||
            !ReadWord(source, is64, at + kind.offset, region.offset) ||
            !ReadWord(source, is64, at + kind.size, region.size) ||
            !ReadWord(source, is64, at + kind.align, region.align)) {
            return false;
        }
        if (type == kind.regionType && FindInRegion(source, region, budget, record)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ReadElfVersionNote(const TByteSource& source, TFixedFileInfo& record) {
    ElfLayout layout;
    if (!ReadLayout(source, layout)) {
        return false;
    }
    std::uint32_t budget = maxNotes;
    return FindInTable(source, layout.is64, layout.is64 ? program64 : program32, layout.phoff,
                       layout.phentsize, layout.phnum, budget, record) ||
           FindInTable(source, layout.is64, layout.is64 ? section64 : section32, layout.shoff,
                       layout.shentsize, layout.shnum, budget, record);
}
