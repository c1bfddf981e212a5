#pragma once

#include "ByteSource.h"
#include "FixedFileInfo.h"

// The readers behind ReadFixedFileInfo. Each answers true and fills record only when it found a
// complete record with the right signature; on false, record is untouched.

// Our version note ("ZeltoSonaro", type 1) in an ELF file's note segments or note sections.
bool ReadElfVersionNote(const TByteSource& source, TFixedFileInfo& record);

// The root block of the VS_VERSION_INFO resource (type 16) of a PE32 or PE32+ file.
bool ReadPeVersionResource(const TByteSource& source, TFixedFileInfo& record);

// The 52-byte stored record at offset, little-endian, with its signature checked.
bool ParseFixedFileInfo(const TByteSource& source, std::uint64_t offset, TFixedFileInfo& record);
