// Code-block records as the block decoder receives them, written as text
// for comparing readings of the same data.
#pragma once

#include <cstdint>
#include <string>

#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rv_tiles.h"

namespace rv_test {

// Fills `rec` with the block's first `layers` layers as the decoder would
// get them (no passes dropped, no pass limit) and describes it: zero
// bit-planes, passes, every pass length and a checksum of the bytes.
// `memory`: the tile's body memory (rv_tile::body_memory).
inline std::string block_record(const rv_core_local::rv_block_node& node, int layers,
                                rv_core_local::rv_codeblock_record& rec,
                                const uint8_t* memory = nullptr) {
  node.fill_codeblock(rec, layers, 0, 1 << 20, memory);
  std::string s = std::to_string(rec.zero_bitplanes) + "/" + std::to_string(rec.num_passes) + ":";
  for (int i = 0; i < rec.num_passes; i++) s += std::to_string(rec.pass_lengths[size_t(i)]) + ",";
  uint32_t h = 2166136261u;
  for (int i = 0; i < rec.num_bytes; i++) h = (h ^ rec.bytes[size_t(i)]) * 16777619u;
  return s + "#" + std::to_string(h);
}

}  // namespace rv_test
