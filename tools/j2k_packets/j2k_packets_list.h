// The listing of the j2k_packets tool, for the tool and for tests that run
// it in their own process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/kernel/input_file.h"

namespace zr_tools {

// Opens the code-stream (or the JP2 file's code-stream) in `data`, then
// every tile and every code-block of it, and lists on `out`: the canvas,
// per tile its packets and blocks, per tile-part its length.  A code-stream
// whose length indices (TLM, PLT segments) are refused is read again in
// sequence, without them, and listed as that reading finds it, one line on
// stderr saying so (zr_tools::ReadAgainInSequenceWhenRefused); the listing
// is held until the code-stream is read.  0 when every tile was read, 1
// when the engine refuses the data, 3 (with a message on stderr) for a
// canvas above `max_pixels` samples (0: no limit).
int ListPackets(const std::vector<uint8_t>& data, uint64_t max_pixels, FILE* out);
// The same over an input file, read where the engine reads it.
int ListPackets(zrfile::InputFile& file, uint64_t max_pixels, FILE* out);

}  // namespace zr_tools
