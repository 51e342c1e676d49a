// Block decoder: the coding passes of one code-block into sign-magnitude
// samples.
//
// Samples are 32-bit words: bit 31 the sign, bits 30..0 the magnitude, the
// most significant magnitude bit-plane of the subband at bit 30.  Only
// bit-planes down to bit 1 are decoded.
#pragma once

#include <cstdint>
#include <vector>

namespace rv_core_local {

struct rv_precinct;
struct rv_block_node;

// What the block decoder needs of one code-block and what it gives back.
struct rv_codeblock_record {
  int rows = 0, cols = 0;
  int modes = 0;        // Cmodes flags
  int orientation = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
  bool resilient = false, fussy = false;
  int magnitude_bitplanes = 0;  // K
  int zero_bitplanes = 0;       // Z, missing most-significant planes
  int num_passes = 0;           // may be lowered by the decoder
  std::vector<int> pass_lengths;
  // Codeword bytes followed by two writable bytes (the decoder puts a
  // marker there while a segment is open and restores them).
  std::vector<uint8_t> bytes;
  int num_bytes = 0;
  bool corruption_reported = false;

  // Where the block lies (rv_open_block): the part of it the caller needs,
  // relative to the block (first row and column, rows and columns), and
  // the view's geometry flags.
  int region_y = 0, region_x = 0, region_rows = 0, region_cols = 0;
  bool transpose = false, vflip = false, hflip = false;
  // The open block: its precinct (null once closed) and node, and the run
  // of a horizontal scan it belongs to (blocks in the run, blocks of the
  // run not yet closed; 0 outside a run).
  rv_precinct* precinct = nullptr;
  rv_block_node* block = nullptr;
  int hscan_run = 0, hscan_remaining = 0;

  // Sample buffer: rows rounded up to a multiple of 4, `cols` per row.
  int32_t* samples = nullptr;
  int sample_capacity = 0;
  uint32_t* contexts = nullptr;
  int context_capacity = 0;

  rv_codeblock_record() = default;
  rv_codeblock_record(const rv_codeblock_record&) = delete;
  rv_codeblock_record& operator=(const rv_codeblock_record&) = delete;

  // Grow the sample or context buffers to hold n words (64-byte aligned).
  void reserve_samples(int n);
  void reserve_contexts(int n);

  // Sets the codeword bytes (with the two spare bytes after them).
  void set_bytes(const uint8_t* data, int n);

 private:
  std::vector<uint32_t> sample_store, context_store;
};

class rvu_block_decoder_base {
 public:
  virtual ~rvu_block_decoder_base() {}
  virtual void decode_block(rv_codeblock_record& block) = 0;
};

class rv_block_decoder : public rvu_block_decoder_base {
 public:
  // Decodes the record's passes into its sample buffer.  A corrupted
  // segment (found only with ERTERM or SEGMARK on a resilient or fussy
  // block) is an engine error when fussy; when resilient the pass count is
  // lowered, a warning is given once per record and the passes before the
  // damage are decoded again.
  void decode_block(rv_codeblock_record& block) override;
};

// The owning handle of a block decoder.
class rvu_codeblock_decoder {
 public:
  rvu_codeblock_decoder() = default;
  rvu_codeblock_decoder(const rvu_codeblock_decoder&) = delete;
  rvu_codeblock_decoder& operator=(const rvu_codeblock_decoder&) = delete;
  void decode_block(rv_codeblock_record& block) { state.decode_block(block); }

 private:
  // Held in the handle: the decoder keeps no state between blocks, so each
  // subband decoder has its own without a separate allocation.
  rv_block_decoder state;
};

// Segmentation of a block's passes: for each codeword segment, its number
// of passes, and whether it is raw (bypass), for `num_passes` passes of a
// block with `possible` passes in total under `modes`.
struct rv_segment_info {
  int first_pass, num_passes;
  bool raw;
};
void rv_block_segments(int modes, int num_passes, int possible,
                       std::vector<rv_segment_info>& out);

}  // namespace rv_core_local
