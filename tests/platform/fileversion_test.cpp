#include "FixedFileInfo.h"
#include "Tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string FixturePath(const std::string& name) {
    return std::string(std::getenv("ZS_TEST_FIXTURES")) + "/fileversion/" + name;
}

// Stores the low byte first whatever the host's byte order. The caller must have sized the buffer,
// as nothing here grows or checks it.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

// Lowest byte first: 0xFEEF04BD becomes BD 04 EF FE, the byte sequence the truncation test
// searches for.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = (v >> (8 * i)) & 0xFF;
    }
}

// A record prefilled with a marker, so that "left as it was" can be seen.
TFixedFileInfo Sentinel() {
    TFixedFileInfo record;
    record.dwFileVersionMS = 0x12345678;
    record.dwFileFlags = 0xABCD;
    return record;
}

// A minimal PE32+ (or PE32) image with one .rsrc section holding a version resource. The offsets
// of its parts are kept so that tests can break exactly one of them.
struct PeImage {
    Bytes bytes;
    // All of these are offsets into bytes, not virtual addresses. section is the section's header,
    // while root to fixed lie within the section's data.
    std::size_t optional = 0, section = 0, root = 0, nameDir = 0, langDir = 0, dataEntry = 0,
                versionInfo = 0, fixed = 0;
    // The two differ on purpose of the layout: data mapped at 0x1000 is stored at 0x200. A reader
    // that used a virtual address as a file offset would land past the 0x400-byte image.
    static constexpr std::uint32_t rsrcRva = 0x1000, rsrcRaw = 0x200;
};

// extraLevels adds directories between the language directory and the data entry.
PeImage BuildPe(std::uint32_t fileMS, std::uint32_t fileLS, std::uint32_t productMS,
                std::uint32_t productLS, bool pe32Plus = true, int extraLevels = 0) {
    PeImage pe;
    Bytes& b = pe.bytes;
    // Headers stay below 0x200 and the section fills the rest. A PE32+ image without extra levels
    // ends its record at 0x2B4, which leaves room for the additional directories.
    b.assign(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x40);
    std::memcpy(&b[0x40], "PE\0\0", 4);
    const std::size_t coff = 0x44;
    // The fixed part, 112 or 96 bytes, plus sixteen 8-byte data directory slots gives 240 or 224.
    const std::uint16_t optionalSize = pe32Plus ? 240 : 224;
    Put16(b, coff, pe32Plus ? 0x8664 : 0x14C);
    Put16(b, coff + 2, 1);
    Put16(b, coff + 16, optionalSize);
    pe.optional = coff + 20;
    Put16(b, pe.optional, pe32Plus ? 0x20B : 0x10B);
    const std::size_t directories = pe.optional + (pe32Plus ? 112 : 96);
    // The slot count sits just before the table, at offset 108 of a PE32+ optional header; a count
    // of 2 would leave out the resource slot, which has index 2.
    Put32(b, directories - 4, 16);
    pe.section = pe.optional + optionalSize;
    std::memcpy(&b[pe.section], ".rsrc", 5);
    Put32(b, pe.section + 12, PeImage::rsrcRva);
    Put32(b, pe.section + 20, PeImage::rsrcRaw);

    // Directories: root (type 16) -> name (1) -> language (0x410) -> [extra] -> data entry.
    std::size_t at = PeImage::rsrcRaw;
    // Appends a directory of 24 bytes: a 16-byte header with one numbered entry, then that 8-byte
    // entry. The high bit marks the target as another directory, and the offset counts from the
    // start of the tree, so the root's entry holds 0x80000018, the place where the next directory
    // will go.
    auto directory = [&](std::uint32_t id) {
        const std::size_t dir = at;
        Put16(b, dir + 14, 1);
        Put32(b, dir + 16, id);
        at += 24;
        Put32(b, dir + 20, 0x80000000u | static_cast<std::uint32_t>(at - PeImage::rsrcRaw));
        return dir;
    };
    pe.root = directory(16);
    pe.nameDir = directory(1);
    pe.langDir = directory(0x410);
    for (int i = 0; i < extraLevels; ++i) {
        directory(0);
    }
    // The last directory was written as if another followed, so its entry is replaced by one
    // without the high bit, leading to the data entry. With no extra levels the directory is at
    // 0x230 and the entry becomes 0x48.
    const std::size_t last = at - 24;
    pe.dataEntry = at;
    Put32(b, last + 20, static_cast<std::uint32_t>(pe.dataEntry - PeImage::rsrcRaw));
    at += 16;
    // Taken before the version block is added: the tree covers the directories and the data entry,
    // 0x58 bytes without extra levels. The block lies outside the tree but inside the section.
    const std::size_t treeSize = at - PeImage::rsrcRaw;

    // VS_VERSIONINFO: lengths, the key, padding, then the 52-byte record.
    pe.versionInfo = at;
    // Three 16-bit fields take 6 bytes and the key with its terminator 32; the resulting 38 are
    // padded to 40 so that the record starts on a 4-byte boundary.
    const std::uint16_t length = 40 + 52;
    Put16(b, at, length);
    Put16(b, at + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (std::size_t i = 0; i < std::size(key); ++i) {
        Put16(b, at + 6 + 2 * i, key[i]);
    }
    pe.fixed = at + 40;
    const std::uint32_t words[13] = {
        0xFEEF04BD, 0x00010000, fileMS, fileLS, productMS, productLS, 0x3F, 0, 4, 1, 0, 0, 0};
    for (int i = 0; i < 13; ++i) {
        Put32(b, pe.fixed + 4 * i, words[i]);
    }
    // Unlike the directory offsets, this is a virtual address: 0x1058 when there are no extra
    // levels.
    Put32(b, pe.dataEntry, PeImage::rsrcRva + static_cast<std::uint32_t>(at - PeImage::rsrcRaw));
    Put32(b, pe.dataEntry + 4, length);
    at += length;

    const auto rsrcSize = static_cast<std::uint32_t>(at - PeImage::rsrcRaw);
    Put32(b, pe.section + 8, rsrcSize);
    Put32(b, pe.section + 16, 0x200);
    Put32(b, directories + 16, PeImage::rsrcRva);
    Put32(b, directories + 20, static_cast<std::uint32_t>(treeSize));
    return pe;
}

// A minimal ELF32 file: header, one PT_NOTE program header, and our note.
Bytes BuildElf32(std::uint32_t fileMS, std::uint32_t fileLS) {
    // ELF header, program header, note header, owner name and record, in that order. The note
    // therefore starts at 84, its name at 96 and its record at 108, for 160 bytes in all.
    Bytes b(52 + 32 + 12 + 12 + 52, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    Put16(b, 0x10, 2);
    Put16(b, 0x12, 3);
    Put32(b, 0x1C, 52);
    Put16(b, 0x28, 52);
    Put16(b, 0x2A, 32);
    Put16(b, 0x2C, 1);
    Put32(b, 52, 4);
    Put32(b, 52 + 4, 84);
    // The segment covers the whole note: 12 + 12 + 52 = 76 bytes.
    Put32(b, 52 + 16, 76);
    Put32(b, 52 + 28, 4);
    // The name size counts the terminator: 11 letters and a zero make 12, already a multiple of 4,
    // so no padding precedes the record.
    Put32(b, 84, 12);
    Put32(b, 88, 52);
    Put32(b, 92, 1);
    std::memcpy(&b[96], "ZeltoSonaro", 12);
    const std::uint32_t words[] = {0xFEEF04BD, 0x00010000, fileMS, fileLS};
    for (int i = 0; i < 4; ++i) {
        Put32(b, 108 + 4 * i, words[i]);
    }
    return b;
}

// An ELF64 file whose `headers` program headers and as many section headers all name one region
// of `notes` empty 12-byte notes; with `ourNote`, the region ends with our version note.
Bytes BuildManyNoteHeaders(std::uint16_t headers, std::size_t notes, bool ourNote) {
    // The program headers follow the 64-byte ELF header, 56 bytes each, then the section headers,
    // 64 bytes each, then the shared note region.
    const std::size_t phoff = 64;
    const std::size_t shoff = phoff + std::size_t{headers} * 56;
    const std::size_t region = shoff + std::size_t{headers} * 64;
    const std::size_t regionSize = notes * 12 + (ourNote ? 12 + 12 + 52 : 0);
    // Zero filling already makes the empty notes: 12 zero bytes are a note header with no name and
    // no descriptor.
    Bytes b(region + regionSize, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    auto put64 = [&b](std::size_t at, std::uint64_t v) {
        Put32(b, at, static_cast<std::uint32_t>(v));
        Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
    };
    put64(0x20, phoff);
    put64(0x28, shoff);
    Put16(b, 0x36, 56);
    Put16(b, 0x38, headers);
    Put16(b, 0x3A, 64);
    Put16(b, 0x3C, headers);
    for (std::size_t i = 0; i < headers; ++i) {
        const std::size_t ph = phoff + i * 56;
        Put32(b, ph, 4); // PT_NOTE
        put64(ph + 8, region);
        put64(ph + 32, regionSize);
        put64(ph + 48, 4);
        const std::size_t sh = shoff + i * 64;
        Put32(b, sh + 4, 7); // SHT_NOTE
        put64(sh + 24, region);
        put64(sh + 32, regionSize);
        put64(sh + 48, 4);
    }
    if (ourNote) {
        const std::size_t note = region + notes * 12;
        Put32(b, note, 12);
        Put32(b, note + 4, 52);
        Put32(b, note + 8, 1);
        std::memcpy(&b[note + 12], "ZeltoSonaro", 12);
        // The record starts 24 bytes into the note, after header and name. The structure version
        // at 28 stays zero, yet the note is expected to be read, so it must not be a condition for
        // acceptance.
        Put32(b, note + 24, 0xFEEF04BD);
        Put32(b, note + 32, 0x00010000);
        Put32(b, note + 36, 0x00000032);
    }
    return b;
}

// Returns the offset of the note header, found by the first owner name with its terminator. The
// name must be present, or the result points at no note.
std::size_t FindNote(const Bytes& b) {
    const char owner[] = "ZeltoSonaro";
    auto it = std::search(b.begin(), b.end(), owner, owner + sizeof owner);
    return static_cast<std::size_t>(it - b.begin()) - 12; // the note header precedes the name
}

} // namespace

TEST(VersionText, FormatsTheFileVersionWords) {
    struct Case {
        std::uint32_t ms, ls;
        const char* text;
    };
    for (const Case& c : {Case{0x00010000, 0x00000032, "1.0.0.50"},
                          Case{0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
                          Case{0, 0, "0.0.0.0"}, Case{0x000A0100, 0x00070009, "10.256.7.9"}}) {
        TFixedFileInfo record;
        record.dwFileVersionMS = c.ms;
        record.dwFileVersionLS = c.ls;
        // Differs from each file version above, so text taken from the product words would fail.
        record.dwProductVersionMS = 0x00090009;
        EXPECT_EQ(VersionText(record), c.text);
    }
}

// Our own programs: the note written by zs_add_version_note, read back from the linked file.
TEST(ElfVersionNote, OwnExecutableCarriesTheProjectVersion) {
    EXPECT_EQ(FileVersionText("/proc/self/exe"), ZS_PROJECT_VERSION_TEXT);
    TFixedFileInfo record;
    ASSERT_TRUE(ReadFixedFileInfo("/proc/self/exe", record));
    EXPECT_EQ(record.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(record.dwStrucVersion, 0x00010000u);
    EXPECT_EQ(record.dwProductVersionMS, record.dwFileVersionMS);
    EXPECT_EQ(record.dwFileType, 1u);
}

TEST(ReadFixedFileInfo, ReadsTheFileVersionOfRealFiles) {
    struct Case {
        std::string path, text;
        std::uint32_t productMS, productLS;
    };
    const std::string built = ZS_FILEVERSION_FIXTURE_DIR;
    for (const Case& c : {
             Case{FixturePath("version-1.0.0.50.exe"), "1.0.0.50", 0x00020003, 0x00040005},
             Case{FixturePath("version-max.exe"), "65535.65535.65535.65535", 0xFFFFFFFF,
                  0xFFFFFFFF},
             Case{FixturePath("version-3.1.4.1.elf"), "3.1.4.1", 0x00030001, 0x00040001},
             Case{built + "/fv_note_1_0_0_50", "1.0.0.50", 0x00020003, 0x00040005},
             Case{built + "/fv_note_max", "65535.65535.65535.65535", 0xFFFFFFFF, 0xFFFFFFFF},
         }) {
        SCOPED_TRACE(c.path);
        TFixedFileInfo record;
        ASSERT_TRUE(ReadFixedFileInfo(c.path, record));
        EXPECT_EQ(VersionText(record), c.text);
        EXPECT_EQ(record.dwProductVersionMS, c.productMS);
        EXPECT_EQ(record.dwProductVersionLS, c.productLS);
        EXPECT_EQ(FileVersionText(c.path), c.text);
    }
}

TEST(ReadFixedFileInfo, FilesWithoutARecordLeaveItAsItWas) {
    const std::string tmp = std::getenv("ZS_TEST_TMP");
    const std::string fifo = tmp + "/fileversion.fifo";
    // A FIFO left by an earlier run would make mkfifo fail.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = tmp + "/fileversion-empty.exe";
    std::ofstream(empty).close();
    // The FIFO has no writer, so a blocking open would hang, and /dev/zero has no end, so reading
    // up to it would never finish. The empty name gives the path of the fixture directory itself.
    for (const std::string& path :
         {FixturePath("no-version.exe"), FixturePath("missing.exe"), FixturePath(""), empty, fifo,
          std::string("/dev/zero"), std::string(ZS_FILEVERSION_FIXTURE_DIR) + "/fileversion_nonote",
          FixturePath("make_fixtures.sh")}) {
        SCOPED_TRACE(path);
        TFixedFileInfo record = Sentinel();
        EXPECT_FALSE(ReadFixedFileInfo(path, record));
        EXPECT_EQ(record, Sentinel());
        EXPECT_EQ(FileVersionText(path), "0.0.0.0");
    }
    std::filesystem::remove(fifo);
}

TEST(PeVersionResource, ReadsBuiltImages) {
    struct Case {
        bool pe32Plus;
        int extraLevels;
    };
    // One directory beyond the usual three is still accepted; the malformed-image test shows that
    // a second one is not.
    for (const Case& c : {Case{true, 0}, Case{false, 0}, Case{true, 1}}) {
        const PeImage pe =
            BuildPe(0x00010000, 0x00000032, 0x00050000, 0, c.pe32Plus, c.extraLevels);
        TFixedFileInfo record;
        ASSERT_TRUE(ReadFixedFileInfo(pe.bytes, record)) << c.pe32Plus << " " << c.extraLevels;
        EXPECT_EQ(VersionText(record), "1.0.0.50");
        EXPECT_EQ(record.dwProductVersionMS, 0x00050000u);
        EXPECT_EQ(record.dwFileOS, 4u);
    }
}

TEST(PeVersionResource, MalformedImagesHaveNoVersion) {
    using Break = std::function<void(PeImage&)>;
    // The literal offsets 108 and 112 fit only the PE32+ layout, which BuildPe produces by
    // default.
    const std::vector<std::pair<const char*, Break>> cases = {
        {"PE offset past the end", [](PeImage& p) { Put32(p.bytes, 0x3C, 0xFFFFFFF0); }},
        {"PE signature", [](PeImage& p) { p.bytes[0x41] = 'X'; }},
        {"optional header magic", [](PeImage& p) { Put16(p.bytes, p.optional, 0x107); }},
        {"no resource directory slot", [](PeImage& p) { Put32(p.bytes, p.optional + 108, 2); }},
        {"optional header too small", [](PeImage& p) { Put16(p.bytes, 0x44 + 16, 120); }},
        {"too many sections", [](PeImage& p) { Put16(p.bytes, 0x44 + 2, 0xFFFF); }},
        {"no sections", [](PeImage& p) { Put16(p.bytes, 0x44 + 2, 0); }},
        {"resource tree outside every section",
         [](PeImage& p) { Put32(p.bytes, p.optional + 112 + 16, 0x9000); }},
        {"resource tree size zero", [](PeImage& p) { Put32(p.bytes, p.optional + 112 + 20, 0); }},
        {"section data past the end of the file",
         [](PeImage& p) { Put32(p.bytes, p.section + 20, 0xFFFFFF00); }},
        {"section cut before the record",
         [](PeImage& p) {
             // Ends the section 20 bytes into the record, at 0x94 instead of 0xB4. The signature
             // is still inside and the bytes are still in the file, so only the section's size can
             // give the cut away.
             Put32(p.bytes, p.section + 8, static_cast<std::uint32_t>(p.fixed - 0x200 + 20));
         }},
        {"no version type", [](PeImage& p) { Put32(p.bytes, p.root + 16, 3); }},
        {"entry count beyond the limit",
         [](PeImage& p) {
             // Named and numbered entries are counted separately. Their sum, 0x1FFFE, no longer
             // fits in 16 bits.
             Put16(p.bytes, p.root + 12, 0xFFFF);
             Put16(p.bytes, p.root + 14, 0xFFFF);
         }},
        {"entries past the tree", [](PeImage& p) { Put16(p.bytes, p.langDir + 14, 40); }},
        {"empty language directory", [](PeImage& p) { Put16(p.bytes, p.langDir + 14, 0); }},
        {"cycle back to the name directory",
         [](PeImage& p) {
             // The name directory leads to the language directory, which now leads back, so a walk
             // without a depth limit would not end.
             Put32(p.bytes, p.langDir + 20,
                   0x80000000u | static_cast<std::uint32_t>(p.nameDir - 0x200));
         }},
        {"directory that contains itself",
         [](PeImage& p) {
             Put32(p.bytes, p.langDir + 20,
                   0x80000000u | static_cast<std::uint32_t>(p.langDir - 0x200));
         }},
        {"data entry under the type directory",
         [](PeImage& p) {
             // The data entry is intact but is reached from the root, two directories too early,
             // and must be refused for its position.
             Put32(p.bytes, p.root + 20, static_cast<std::uint32_t>(p.dataEntry - 0x200));
         }},
        {"data entry outside the tree",
         [](PeImage& p) { Put32(p.bytes, p.langDir + 20, 0x7FFFFFF0); }},
        {"data outside every section", [](PeImage& p) { Put32(p.bytes, p.dataEntry, 0x50000); }},
        {"data size beyond the section",
         [](PeImage& p) { Put32(p.bytes, p.dataEntry + 4, 0x10000); }},
        {"block length beyond the data",
         [](PeImage& p) { Put16(p.bytes, p.versionInfo, 40 + 52 + 4); }},
        {"block length too short", [](PeImage& p) { Put16(p.bytes, p.versionInfo, 60); }},
        {"value length too short", [](PeImage& p) { Put16(p.bytes, p.versionInfo + 2, 44); }},
        {"value past the block", [](PeImage& p) { Put16(p.bytes, p.versionInfo + 2, 56); }},
        {"wrong key", [](PeImage& p) { p.bytes[p.versionInfo + 6] = 'X'; }},
        {"wrong signature", [](PeImage& p) { Put32(p.bytes, p.fixed, 0xFEEF04BC); }},
    };
    for (const auto& [name, breakIt] : cases) {
        // Built anew for each case, so that damage does not carry over to the next.
        PeImage pe = BuildPe(0x00010000, 0x00000032, 0x00010000, 0x00000032);
        breakIt(pe);
        TFixedFileInfo record = Sentinel();
        EXPECT_FALSE(ReadFixedFileInfo(pe.bytes, record)) << name;
        EXPECT_EQ(record, Sentinel()) << name;
    }
    // One directory level more than the limit.
    TFixedFileInfo record = Sentinel();
    EXPECT_FALSE(ReadFixedFileInfo(BuildPe(1, 2, 3, 4, true, 2).bytes, record));
    EXPECT_EQ(record, Sentinel());
}

TEST(ElfVersionNote, ReadsBuiltImagesAndTheSectionTableFallback) {
    TFixedFileInfo record;
    ASSERT_TRUE(ReadFixedFileInfo(BuildElf32(0x00010000, 0x00000032), record));
    EXPECT_EQ(VersionText(record), "1.0.0.50");

    // With its program headers gone, the note is still found through the section table.
    Bytes elf = ReadFile(FixturePath("version-3.1.4.1.elf"));
    // This is the program header count of a 64-bit header; a 32-bit header ends before 0x38, so
    // the fixture has to be a 64-bit file.
    Put16(elf, 0x38, 0);
    // Cleared so that the check below cannot pass on the result of the first read.
    record = {};
    ASSERT_TRUE(ReadFixedFileInfo(elf, record));
    EXPECT_EQ(VersionText(record), "3.1.4.1");
}

TEST(ElfVersionNote, MalformedFilesHaveNoVersion) {
    using Break = std::function<void(Bytes&, std::size_t note)>;
    const std::vector<std::pair<const char*, Break>> cases = {
        {"big-endian", [](Bytes& b, std::size_t) { b[5] = 2; }},
        {"unknown class", [](Bytes& b, std::size_t) { b[4] = 3; }},
        {"header tables past the end",
         [](Bytes& b, std::size_t) {
             // Covers the 8-byte offsets of both tables. With only the program headers lost, the
             // section table would still lead to the note.
             for (std::size_t i = 0x20; i < 0x30; ++i) {
                 b[i] = 0xFF;
             }
         }},
        {"program header entries too small",
         [](Bytes& b, std::size_t) {
             // Both entry sizes are broken for the same reason: either table alone is enough to
             // find the note.
             Put16(b, 0x36, 8);
             Put16(b, 0x3A, 8);
         }},
        {"name size past the segment", [](Bytes& b, std::size_t n) { Put32(b, n, 0xFFFFFFF0); }},
        {"descriptor size past the segment",
         [](Bytes& b, std::size_t n) { Put32(b, n + 4, 0x7FFFFFFF); }},
        {"short descriptor", [](Bytes& b, std::size_t n) { Put32(b, n + 4, 44); }},
        {"other note type", [](Bytes& b, std::size_t n) { Put32(b, n + 8, 2); }},
        {"other owner", [](Bytes& b, std::size_t n) { b[n + 12] = 'z'; }},
        {"wrong signature", [](Bytes& b, std::size_t n) { Put32(b, n + 24, 0); }},
    };
    const Bytes good = ReadFile(FixturePath("version-3.1.4.1.elf"));
    for (const auto& [name, breakIt] : cases) {
        Bytes elf = good;
        // The note is located before the damage is done, since one case alters the owner name that
        // the search relies on.
        breakIt(elf, FindNote(elf));
        TFixedFileInfo record = Sentinel();
        EXPECT_FALSE(ReadFixedFileInfo(elf, record)) << name;
        EXPECT_EQ(record, Sentinel()) << name;
    }
}

// 8,192 headers over one megabyte of 12-byte notes: the walk must not look at every note once
// per header (which took minutes), only at a bounded number of notes in all.
TEST(ElfVersionNote, ManyHeadersOverOneRegionOfTinyNotesEndQuickly) {
    // 87,381 notes under 8,192 headers would come to about 716 million visits if each header were
    // walked in full.
    const Bytes crafted = BuildManyNoteHeaders(4096, 1024 * 1024 / 12, false);
    TFixedFileInfo record = Sentinel();
    EXPECT_FALSE(ReadFixedFileInfo(crafted, record));
    EXPECT_EQ(record, Sentinel());

    const std::string file = std::string(std::getenv("ZS_TEST_TMP")) + "/zeltopontis.exe";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read by name.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(crafted.data()),
               static_cast<std::streamsize>(crafted.size()));
    EXPECT_EQ(FileVersionText(file), "0.0.0.0");

    // A few empty notes before ours, as real files have, still leave it found.
    record = {};
    // Two program headers and two section headers name a region with eight empty notes ahead of
    // the real one.
    ASSERT_TRUE(ReadFixedFileInfo(BuildManyNoteHeaders(2, 8, true), record));
    EXPECT_EQ(VersionText(record), "1.0.0.50");
}

// Every prefix of a valid file that cuts its record is a truncated file: none may crash or
// yield a record.
TEST(ReadFixedFileInfo, TruncatedFilesHaveNoVersion) {
    const std::uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    for (const Bytes& whole : {BuildPe(1, 2, 3, 4).bytes, BuildElf32(1, 2),
                               ReadFile(FixturePath("version-1.0.0.50.exe")),
                               ReadFile(FixturePath("version-3.1.4.1.elf"))}) {
        TFixedFileInfo record;
        // The whole file must be readable first; otherwise the refusals below would prove nothing
        // about truncation.
        ASSERT_TRUE(ReadFixedFileInfo(whole, record));
        const auto at = std::search(whole.begin(), whole.end(), signature, signature + 4);
        // Prefixes are tried only up to the record's last byte. For the built PE image that end is
        // 0x2B4, or 692, so sizes 0 to 691 are tested; a longer prefix holds the full record and
        // may be accepted.
        const auto recordEnd = static_cast<std::size_t>(at - whole.begin()) + 52;
        for (std::size_t size = 0; size < recordEnd; ++size) {
            record = Sentinel();
            // Copied at its exact size, so the buffer does not hold the bytes that were cut off.
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_FALSE(ReadFixedFileInfo(part, record)) << size;
            EXPECT_EQ(record, Sentinel());
        }
    }
}
