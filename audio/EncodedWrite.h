#pragma once

#include "FileStream.h"

#include <cstdint>
#include <string>

// Writes what an encoder gave to the writer's file. Raises EAuException naming the file on a
// failed or short write (a short write means the disk is full).
void WriteEncoded(TStream& stream, const std::string& fileName, const void* data,
                  std::int64_t bytes);
