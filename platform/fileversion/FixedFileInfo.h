#pragma once

#include <cstdint>
#include <span>
#include <string>

// The fixed version record of an executable: the first eleven 32-bit fields of the 52-byte
// record that a PE VERSIONINFO resource and our own ELF version note carry (the two date
// fields that follow are not kept).
struct TFixedFileInfo {
    std::uint32_t dwSignature = 0;
    std::uint32_t dwStrucVersion = 0;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0;
    std::uint32_t dwFileType = 0;
    std::uint32_t dwFileSubtype = 0;

    friend bool operator==(const TFixedFileInfo&, const TFixedFileInfo&) = default;
};

// The record's marker, first field of every valid record.
inline constexpr std::uint32_t fixedFileInfoSignature = 0xFEEF04BD;
// Bytes of the full record as stored in a file.
inline constexpr std::size_t fixedFileInfoStoredSize = 52;

// Copies the file's fixed version record into record and answers true when the file is an ELF
// file with our version note or a PE file with a VERSIONINFO resource. Anything else, including
// a missing, unreadable or malformed file, answers false and leaves record as it was. Never
// throws for bad input. Any thread.
bool ReadFixedFileInfo(const std::string& fileName, TFixedFileInfo& record);

// The same over bytes in memory (used by the fuzz target and tests).
bool ReadFixedFileInfo(std::span<const std::uint8_t> bytes, TFixedFileInfo& record);

// "a.b.c.d" from the file version words: each 16-bit half in decimal, no padding.
std::string VersionText(const TFixedFileInfo& record);

// The version text of a file, "0.0.0.0" when it has no readable record.
std::string FileVersionText(const std::string& fileName);
