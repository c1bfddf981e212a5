#pragma once

#include "ImaAdpcm.h"

#include <cstdint>
#include <span>

namespace ImaAdpcm {

// Encodes `count` blocks back to back: block j from the InputBytesPerBlock(B, channels) bytes at
// `samples` + j × that (its first frame included) into `blocks` + j × B. `state` has one entry
// per channel of the layout (1 or 2); the step indices carry over from it through the blocks and
// are left there, beside the last block's last predictors. The bytes are exactly those of
// EncodeMonoBlock or EncodeStereoBlock called block by block.
void EncodeBlocks(const std::uint8_t* samples, int count, std::uint8_t* blocks, int blockSize,
                  std::span<TImaChannel> state);

} // namespace ImaAdpcm
