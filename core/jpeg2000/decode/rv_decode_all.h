// Whole-image decoding: every output component of every tile at full
// precision, as integer planes at the component's precision.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"

struct rv_decode_options {
  int discard_levels = 0;
  int flags = 0;  // multi-component synthesis flags (bit 0: 32-bit samples)
  uint64_t max_pixels = uint64_t(1) << 28;  // 0: no limit
  // The thread environment the tiles are decoded with (none: everything on
  // the caller's thread) and the synthesis's stripe height.
  rvu_core::rvu_thread_env* env = nullptr;
  int stripe_height = 1;
};

struct rv_decoded_component {
  int width = 0, height = 0;
  int precision = 0;
  bool is_signed = false;
  // Samples at the component's precision (an unsigned component level
  // shifted back into 0 .. 2^B - 1), clipped to its range.
  rv_core_local::rv_int_samples samples;
};

// Decodes everything the source holds.  Returns 0 on success, 1 when the
// engine refused the data (its message went to the error handler), 3 when
// the canvas at the requested reduction holds more than max_pixels samples
// (then `limit_message` says so).  Allocation failures return 1, the
// sample memory's kept blocks given back; a decode that failed so while
// blocks were kept (from before it, or given back as it failed: they may
// have held what it lacked) is made once more without them when the source
// can seek back to where the code-stream starts.  The
// blocks kept that the planes do not take go back once the planes are
// made.  Samples that no tile gives (a
// tile with no tile-part in the stream) are the component's zero sample,
// as a tile whose tile-parts hold no data gives them.  With a
// thread environment a failure the group recorded returns 1 too, and is
// cleared as the call returns: the environment decodes the next stream.
int rv_decode_all(rvu_core::rvu_compressed_source* src, const rv_decode_options& opt,
                  std::vector<rv_decoded_component>& out, std::string* limit_message);

// Converts one line of a component to integers at precision B: integer
// lines as they are, floats f as floor(f 2^B + 0.5), 16-bit fixed point x
// (`shorts`, irreversible) as floor(x 2^B / 8192 + 0.5); then 2^(B-1) added
// for an unsigned component and the result clipped to its range.
void rv_convert_line(const void* line, bool reversible, int width, int precision,
                     bool is_signed, int32_t* dst, bool shorts = false);
// What a sample of 0 converts to at precision B: 2^(B-1) for an unsigned
// component, 0 for a signed one.
int32_t rv_zero_sample(int precision, bool is_signed);
