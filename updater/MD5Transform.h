#pragma once

// The RFC 1321 block transform, kept apart from the MD5 class so that the class reads as its
// bookkeeping and this file as the arithmetic.

#include <array>
#include <cstddef>
#include <cstdint>

namespace updater {

using MD5State = std::array<std::uint32_t, 4>;

// Applies the transform to `count` consecutive 64-byte blocks; the words of each block are
// little-endian whatever the host.
void MD5TransformBlocks(MD5State& state, const std::uint8_t* blocks, std::size_t count);

} // namespace updater
