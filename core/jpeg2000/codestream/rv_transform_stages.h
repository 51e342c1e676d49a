// Stages and blocks of the multi-component transform, built from the MCO,
// MCC, MCT and ATK parameters of the main header or of one tile.
//
// A chain of stages leads from the code-stream components (the first
// stage's inputs) to the output components (the last stage's outputs).
// Every stage holds transform blocks, each reading some of the stage's
// inputs and producing some of its outputs.  Analysis marks the components
// the wanted outputs need, stage by stage back to the code-stream; weight
// spreading relates a block output to the block inputs it is made from.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/params/rvu_params.h"

namespace rv_core_local {

// A wavelet kernel as lifting steps.
struct rv_kernel_desc {
  int num_steps = 0;
  // Per step: support length, support start, downshift, rounding offset.
  std::vector<int> steps;
  std::vector<float> coeffs;  // every step's taps, step 0 first
  bool reversible = false;
  bool symmetric = false;
  bool symmetric_extension = false;
};

// Reads kernel `kernel_id` (0: 9/7, 1: 5/3, -1: the ATK instance
// `atk_instance` of `tile`).  Engine error when the ATK data are missing or
// hold more than 16384 coefficients.
void rv_read_kernel(int kernel_id, int atk_instance, rvu_core::rvu_params* root,
                    int tile, rv_kernel_desc& out);

// Index ranges of the levels of a wavelet over components: level 0 holds
// `count` indices from `first`, each further level the low-pass part of the
// one before it (level l's even indices, halved).  `start` and `counts` get
// levels + 1 entries.
void rv_dwt_level_ranges(int first, int count, int levels, std::vector<int>& start,
                         std::vector<int>& counts);

struct rv_transform_block;
struct rv_transform_stage;

// Output record of a stage.
struct rv_stage_output : rv_output_component_record {
  rv_stage_output() {
    precision = 0;
    is_signed = false;
    source = nullptr;
    apparent_idx = -1;
    real_idx = 0;
    weight = 1.0f;
    type_flags = 0;
    no_single_registration = false;
  }
  rv_transform_block* block = nullptr;  // the block producing it
  int index_in_block = 0;
  bool needed = false;
  float accumulator = 0.0f;
};

// Weights of one block output over a run of block inputs.
struct rv_weight_row {
  int first = 0;
  int count = 0;
  std::vector<float> weights;
};

enum {
  RV_BLOCK_DEPENDENCY = 0,
  RV_BLOCK_DWT = 3,
  RV_BLOCK_MATRIX = 9,
  RV_BLOCK_RMATRIX = 1000
};

struct rv_transform_block {
  rv_transform_stage* stage = nullptr;
  std::vector<int> inputs;   // stage input indices, in listing order
  std::vector<int> outputs;  // stage output indices
  int kind = 0;
  bool is_null = true;
  bool square = true;
  bool reversible = false;
  int luminance_input = -1;
  float reg_x = 0.0f, reg_y = 0.0f;
  bool no_single_registration = false;
  rvu_core::rvu_params* offset_params = nullptr;   // "Mvector_size"
  rvu_core::rvu_params* matrix_params = nullptr;   // irreversible matrix
  rvu_core::rvu_params* rmatrix_params = nullptr;  // reversible matrix
  rvu_core::rvu_params* triang_params = nullptr;   // "Mtriang_size"
  bool legacy_rmatrix = false;  // a reversible matrix under `Cmct' 0
  // Wavelet blocks.
  int levels = 0;
  int origin = 0;
  rv_kernel_desc kernel;
  int low_support_min = 0, low_support_max = 0;
  int high_support_min = 0, high_support_max = 0;
  float low_gain = 1.0f, high_gain = 1.0f;
  std::vector<rvu_core::rvu_lifting_step_desc> step_descs;  // handed out by the tile

  std::vector<uint8_t> input_needed;
  uint32_t classification = 0;
  std::vector<rv_weight_row> rows;
  bool rows_built = false;
  std::vector<float> accumulators;  // per block input, of weight spreading

  int num_inputs() const { return int(inputs.size()); }
  int num_outputs() const { return int(outputs.size()); }
  // Adds `weight` times block output `o`'s weights to the accumulators of
  // its inputs (mirrored into the previous stage's output records),
  // widening [low, high] (block input positions; empty when low > high) and
  // clearing the accumulators of newly covered inputs.
  void spread_weight(int o, float weight, int& low, int& high, bool only_needed);
  // Synthesis of the block over doubles: `in` holds one value per block
  // input, `out` receives one per block output (wavelet and matrix blocks,
  // without offsets or rounding).
  // With `support` true a wavelet block's taps are taken by magnitude, so
  // an output is non-zero for every input inside its synthesis support
  // (no cancellation).
  void model_synthesis(const std::vector<double>& in, std::vector<double>& out,
                       bool support = false) const;

  // Builds the weight rows (once).
  void build_rows();
};

struct rv_transform_stage {
  rv_transform_stage() = default;
  rv_transform_stage(const rv_transform_stage&) = delete;
  rv_transform_stage& operator=(const rv_transform_stage&) = delete;
  ~rv_transform_stage();

  int num_inputs = 0;
  std::vector<int> input_map;  // own index when read, else -1
  std::vector<rv_stage_output> outputs;
  std::vector<rv_transform_block*> blocks;
  rv_transform_stage* prev = nullptr;
  rv_transform_stage* next = nullptr;
  int num_needed_inputs = 0;
  std::vector<int> input_numbering;  // per input: its number among those read, or -1

  int num_outputs() const { return int(outputs.size()); }

  // Builds the stages of tile `tile` (-1: the main header).  On failure the
  // stages built so far are left in first/last for the caller to free.
  static void build_chain(rv_transform_stage*& first, rv_transform_stage*& last,
                          rvu_core::rvu_params* root, int tile, int num_comps,
                          rv_component_record* comps, int num_outputs,
                          rv_output_component_record* outs);
  // Marks the outputs wanted (apparent outputs; with a list, the listed
  // ones) and, stage by stage back, the inputs they need.  Called on the
  // last stage.
  void analyse(rv_output_component_record* outs, int wanted_count, const int* wanted,
               bool classify);
};

// Frees a chain from its first stage.
void rv_free_stages(rv_transform_stage* first);

struct rv_tile;
// Whether the COD segment of tile `tile_idx` (-1: the main header, which
// codes every tile without a COD of its own) declares the colour transform
// and the code-stream has 3 components.
bool rv_ycc_declared(rv_stream_state* cs, int tile_idx);
// Per code-stream component, whether decoding a tile under the
// restrictions in force reads it, when the tile's colour transform is
// `ycc_declared` or not.
std::vector<uint8_t> rv_components_read(rv_stream_state* cs, bool ycc_declared);
// Whether a declared colour transform applies when the first three
// code-stream components are of interest as `read` says.
bool rv_ycc_applies(rv_stream_state* cs, const uint8_t read[3]);
// Whether the tile declares the colour transform and has 3 components.
bool rv_tile_uses_ycc(rv_tile* t);
// Whether decoding applies the tile's colour transform under the
// restrictions in force (rvu_tile::get_ycc).
bool rv_tile_ycc_in_force(rv_tile* t);

}  // namespace rv_core_local
