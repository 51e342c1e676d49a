// The tile's multi-component transform network as plain arrays: stages,
// blocks, component indices, offsets and coefficients.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

using namespace rvu_core;

// Builds the chain for tile index -1, where tile_stages() passes a tile's own index. The old chain
// is freed and the pointer cleared first, since build_chain() starts from an empty list. The final
// stage then decides precision, signedness and source of the output components.
void rv_stream_state::build_transform_stages() {
  rv_free_stages(stages);
  stages = nullptr;
  rv_transform_stage* last = nullptr;
  rv_transform_stage::build_chain(stages, last, siz, -1, num_components, comps,
                                  num_output_components, out_comps);
  // An empty chain leaves out_comps exactly as they were.
  if (last == nullptr) return;
  for (int i = 0; i < last->num_outputs() && i < num_output_components; i++) {
    out_comps[i].precision = last->outputs[size_t(i)].precision;
    out_comps[i].is_signed = last->outputs[size_t(i)].is_signed;
    // A final output without a source keeps the one already recorded instead of overwriting it
    // with null.
    if (last->outputs[size_t(i)].source != nullptr)
      out_comps[i].source = last->outputs[size_t(i)].source;
  }
}

namespace {

// Halves go upwards for either sign: 2.5 gives 3 and -2.5 gives -2. Results outside the range of
// int are clamped, because converting such a double to int is undefined.
int round_half_up(double x) {
  const double f = std::floor(x + 0.5);
  // Only NaN differs from itself; it becomes 0 here because it would pass both range tests below
  // and reach the cast.
  if (!(f == f)) return 0;
  if (f > 2147483647.0) return 2147483647;
  if (f < -2147483648.0) return int(-2147483647 - 1);
  return int(f);
}

// An absent cluster and an absent record both read as 0, so callers may ask for coefficients
// without testing for them first.
float fval(rvu_params* p, const char* name, int rec) {
  float v = 0.0f;
  if (p == nullptr || !p->get_float(name, rec, 0, v)) return 0.0f;
  return v;
}

// The tile's stages, built on first use (engine errors go to the caller).
rv_transform_stage* tile_stages(rv_tile* t) {
  if (!t->mct_built) {
    // The flag is raised before the build, so a tile without a transform is not examined again and
    // the chain is built once at most until recycle() clears the flag.
    t->mct_built = true;
    rv_stream_state* cs = t->cs;
    if (!cs->transform_present) return nullptr;
    rv_transform_stage* last = nullptr;
    rv_transform_stage::build_chain(t->mct_stages, last, cs->siz, t->idx, cs->num_components,
                                    cs->comps, cs->num_output_components, cs->out_comps);
  }
  return t->mct_stages;
}

// Whether the network is the single null block of the components.
bool no_network(rv_tile* t) {
  // The access mode is tested first, so a view of the code-stream's own components does not cause
  // the stages to be built.
  return t->cs->component_access_mode != 0 || tile_stages(t) == nullptr;
}

// A stage number past the end runs off the chain and gives null; a negative one skips the loop and
// is turned into null at the return.
rv_transform_stage* find_stage(rv_tile* t, int s) {
  rv_transform_stage* st = tile_stages(t);
  for (; st != nullptr && s > 0; s--) st = st->next;
  return (s < 0) ? nullptr : st;
}

// One needed output is enough. Blocks with none are passed over in the numbering that find_block()
// uses.
bool block_in_use(const rv_transform_stage* st, const rv_transform_block* b) {
  for (int o : b->outputs)
    if (st->outputs[size_t(o)].needed) return true;
  return false;
}

// Block numbers count only the blocks in use: if the first of three is unused, number 0 is the
// second and number 1 the third. stage_out is written only when a block is found.
rv_transform_block* find_block(rv_tile* t, int s, int b, rv_transform_stage** stage_out) {
  rv_transform_stage* st = find_stage(t, s);
  if (st == nullptr || b < 0) return nullptr;
  for (rv_transform_block* blk : st->blocks) {
    if (!block_in_use(st, blk)) continue;
    if (b-- == 0) {
      if (stage_out) *stage_out = st;
      return blk;
    }
  }
  return nullptr;
}

// Positions (in the block's listing) of the outputs in use.
void output_positions(const rv_transform_stage* st, const rv_transform_block* b, int* pos) {
  if (pos == nullptr) return;
  // If only the middle one of three outputs is not needed, 0 and 2 are written. These index the
  // block's own list, not the stage's outputs, and the array needs room for block_out entries as
  // counted by get_mct_block_info().
  int n = 0;
  for (int k = 0; k < b->num_outputs(); k++)
    if (st->outputs[size_t(b->outputs[size_t(k)])].needed) pos[n++] = k;
}

// The components of interest of the view, colour components first when
// the colour transform applies, into `out` (room for as many as the larger
// of the code-stream's and output components): their number.
int components_of_interest(rv_tile* t, bool ycc, int* out) {
  rv_stream_state* cs = t->cs;
  const bool outputs = cs->component_access_mode == 0;
  const int n = outputs ? cs->num_apparent_output_components : cs->num_apparent_components;
  const size_t count = size_t(cs->num_components > cs->num_output_components
                                  ? cs->num_components
                                  : cs->num_output_components);
  // Asked for several times for each tile: the usual few components are
  // marked on the stack.
  uint8_t local[64];
  std::vector<uint8_t> heap;
  uint8_t* wanted = local;
  if (count > sizeof(local)) {
    heap.resize(count);
    wanted = heap.data();
  }
  // The stack array starts with indeterminate contents, so it has to be cleared before marking.
  std::fill(wanted, wanted + count, uint8_t(0));
  // Marking instead of listing drops duplicates and the order of the view: apparent entries
  // standing for 4, 0, 2 and 0 come out as 0, 2, 4.
  for (int a = 0; a < n; a++) {
    int real;
    if (outputs)
      real = cs->apparent_outputs[a];
    else
      real = int(cs->comps[a].apparent - cs->comps);
    if (real >= 0 && size_t(real) < count) wanted[size_t(real)] = 1;
  }
  // Reading the first three marks needs a count of at least 3; rv_ycc_declared() ensures it by
  // refusing code-streams with fewer components.
  int k = 0;
  if (ycc)
    for (int c = 0; c < 3; c++)
      if (wanted[size_t(c)]) out[k++] = c;
  for (int c = ycc ? 3 : 0; c < int(count); c++)
    if (wanted[size_t(c)]) out[k++] = c;
  return k;
}

}  // namespace

// Tells only what the COD parameters for this tile say, with the component count; whether the
// three components are read is left to rv_ycc_applies(). Without a COD cluster the answer is
// false.
bool rv_ycc_declared(rv_stream_state* cs, int tile_idx) {
  rvu_params* croot = cs->siz->find_cluster("COD");
  rvu_params* cod = croot ? croot->locate(tile_idx, -1, 0) : nullptr;
  bool ycc = false;
  if (cod != nullptr) cod->get_bool("Cycc", 0, 0, ycc);
  return ycc && cs->num_components >= 3;
}

bool rv_ycc_applies(rv_stream_state* cs, const uint8_t read[3]) {
  for (int c = 0; c < 3; c++)
    if (!read[c]) return false;
  // In every mode but 1, having all three components read is sufficient.
  if (cs->component_access_mode != 1) return true;
  // The code-stream's own components: the first three shown must be
  // components in force.
  if (cs->num_apparent_components < 3) return false;
  for (int a = 0; a < 3; a++) {
    const rv_component_record* r = cs->comps[a].apparent;
    if (r == nullptr || r->apparent_idx < 0) return false;
  }
  return true;
}

// Also demands three components in the tile itself, which lets rv_tile_ycc_in_force() index comps
// 0 to 2 without a further test.
bool rv_tile_uses_ycc(rv_tile* t) {
  return rv_ycc_declared(t->cs, t->idx) && int(t->comps.size()) >= 3;
}

bool rv_tile_ycc_in_force(rv_tile* t) {
  if (!rv_tile_uses_ycc(t)) return false;
  uint8_t read[3];
  for (int c = 0; c < 3; c++) read[c] = t->comps[size_t(c)].of_interest ? 1 : 0;
  return rv_ycc_applies(t->cs, read);
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

// Every query below passes through here before touching the tile. The interface is valid if its
// slot has the low status bit set and holds a real tile.
rv_tile* rvu_tile::checked(const char* op) {
  rv_tile* t = nullptr;
  if (cs != nullptr && (cs->slots[idx].status & 1)) {
    t = cs->slots[idx].tile;
    // RV_EMPTY_TILE is the marker rv_release_tile() leaves in a slot, not an object, so it must
    // not be dereferenced.
    if (t == RV_EMPTY_TILE) t = nullptr;
  }
  if (t == nullptr) {
    // With cs cleared, later calls on this interface fail at the null test without consulting the
    // slot, which might by then hold another tile.
    cs = nullptr;
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "`" << op
        << "' invoked on an invalid `rvu_tile' interface.  It looks like the "
           "underlying tile has already been closed.";
    }
    rv_error_ended();
  }
  return t;
}

bool rvu_tile::get_ycc() {
  rv_tile* t = checked("rvu_tile::get_ycc");
  return rv_tile_ycc_in_force(t);
}

rvu_coords rvu_tile::get_tile_idx() {
  // Called for its check alone: cs may be null until it has passed.
  checked("rvu_tile::get_tile_idx");
  const int cols = cs->valid_tiles.size.x;
  rvu_coords at(cs->valid_tiles.pos.y + idx / cols, cs->valid_tiles.pos.x + idx % cols);
  at.to_view(cs->transpose, cs->vflip, cs->hflip);
  return at;
}

// Counts come back through the references and each array may be null, so a caller can ask for the
// sizes first and the contents afterwards. Without a network, one null block is described;
// otherwise the counts cover needed block inputs and outputs only.
bool rvu_tile::get_mct_block_info(int stage, int block, int& stage_in, int& stage_out,
                                  int& block_in, int& block_out, int* in_indices,
                                  int* out_indices, float* irrev_offsets, int* rev_offsets,
                                  int* stage_in_indices) {
  rv_tile* t = checked("rvu_tile::get_mct_block_info");
  if (no_network(t)) {
    // The null network has just one stage with one block, so other numbers end the caller's
    // enumeration.
    if (stage != 0 || block != 0) return false;
    rv_stream_state* cs = t->cs;
    const bool ycc = rv_tile_ycc_in_force(t);
    // The components of interest, then the colour components they lack
    // (the stage's further inputs); on the stack for the usual few.
    const size_t room = size_t(cs->num_components > cs->num_output_components
                                   ? cs->num_components
                                   : cs->num_output_components) +
                        3;
    int local[64];
    std::vector<int> heap;
    int* comps = local;
    if (room > sizeof(local) / sizeof(local[0])) {
      heap.resize(room);
      comps = heap.data();
    }
    const bool outputs = cs->component_access_mode == 0;
    stage_out = outputs ? cs->num_output_components : cs->num_components;
    block_in = block_out = components_of_interest(t, ycc, comps);
    stage_in = block_in;
    const int* ins = comps;
    // Missing colour components go behind the block's own inputs, hence the 3 extra places in
    // `room`. With 1 and 4 of interest the list becomes 1, 4, 0, 2: block_in stays 2 while
    // stage_in grows to 4.
    if (ycc)
      for (int c = 0; c < 3; c++) {
        bool have = false;
        for (int k = 0; k < block_in; k++) have = have || (comps[k] == c);
        if (!have) comps[stage_in++] = c;
      }
    for (int k = 0; k < block_in; k++) {
      const int c = comps[k];
      if (in_indices) in_indices[k] = c;
      if (out_indices) out_indices[k] = c;
      const rv_component_record* r = cs->comps + c;
      int prec = r->precision;
      bool sgn = r->is_signed;
      // In the output view the output component's precision and sign take precedence over those of
      // the code-stream component with the same index.
      if (outputs && c < cs->num_output_components) {
        prec = cs->out_comps[c].precision;
        sgn = cs->out_comps[c].is_signed;
      }
      // Unsigned samples get half their range: 8 bits give 128. Limiting the precision to 31 keeps
      // the shift at 30 or less, so the result fits a positive int.
      const int off = (sgn || prec < 1) ? 0 : int(1u << ((prec > 31 ? 31 : prec) - 1));
      if (rev_offsets) rev_offsets[k] = off;
      if (irrev_offsets) irrev_offsets[k] = float(off);
    }
    if (stage_in_indices)
      for (int k = 0; k < stage_in; k++) stage_in_indices[k] = ins[k];
    return true;
  }
  rv_transform_stage* st = nullptr;
  rv_transform_block* b = find_block(t, stage, block, &st);
  if (b == nullptr) return false;
  stage_in = st->num_inputs;
  stage_out = st->num_outputs();
  if (stage_in_indices) {
    int n = 0;
    for (int i = 0; i < st->num_inputs && n < stage_in; i++)
      if (st->input_map[size_t(i)] >= 0) stage_in_indices[n++] = st->input_map[size_t(i)];
  }
  block_in = block_out = 0;
  for (int k = 0; k < b->num_inputs(); k++)
    if (b->input_needed[size_t(k)]) {
      if (in_indices) in_indices[block_in] = b->inputs[size_t(k)];
      block_in++;
    }
  // k selects the offset record while block_out counts the entries written. With outputs 0 and 2
  // needed out of three, records 0 and 2 land in entries 0 and 1.
  for (int k = 0; k < b->num_outputs(); k++) {
    const int o = b->outputs[size_t(k)];
    if (!st->outputs[size_t(o)].needed) continue;
    if (out_indices) out_indices[block_out] = o;
    float v = 0.0f;
    // Offsets of a block with triangular parameters are reported as 0 here; get_dependency_info()
    // delivers them.
    if (b->offset_params != nullptr && b->triang_params == nullptr)
      v = fval(b->offset_params, "Mvector_coeffs", k);
    if (irrev_offsets) irrev_offsets[block_out] = v;
    if (rev_offsets) rev_offsets[block_out] = round_half_up(double(v));
    block_out++;
  }
  return true;
}

bool rvu_tile::get_mct_matrix_info(int stage, int block, float* coeffs) {
  rv_tile* t = checked("rvu_tile::get_mct_matrix_info");
  if (no_network(t)) return false;
  rv_transform_stage* st = nullptr;
  rv_transform_block* b = find_block(t, stage, block, &st);
  if (b == nullptr || b->is_null || b->reversible || b->matrix_params == nullptr) return false;
  // Without an array the call merely tells whether the block is an irreversible matrix block.
  if (coeffs == nullptr) return true;
  const int N = b->num_inputs();
  int n = 0;
  for (int j = 0; j < b->num_outputs(); j++) {
    if (!st->outputs[size_t(b->outputs[size_t(j)])].needed) continue;
    // Records are addressed by the full matrix, N wide, but written closed up. With N = 3 and
    // inputs 0 and 2 needed, output 1 reads records 3 and 5.
    for (int k = 0; k < N; k++)
      if (b->input_needed[size_t(k)])
        coeffs[n++] = fval(b->matrix_params, "Mmatrix_coeffs", j * N + k);
  }
  return true;
}

bool rvu_tile::get_mct_rxform_info(int stage, int block, int* coeffs, int* out_positions) {
  rv_tile* t = checked("rvu_tile::get_mct_rxform_info");
  if (no_network(t)) return false;
  rv_transform_stage* st = nullptr;
  rv_transform_block* b = find_block(t, stage, block, &st);
  if (b == nullptr || b->is_null || !b->reversible || b->rmatrix_params == nullptr)
    return false;
  // input_needed holds a 0 or 1 per input, so the sum is the number of needed inputs. The result
  // has N rows of N + 1 coefficients.
  int N = 0;
  for (uint8_t u : b->input_needed) N += u;
  if (coeffs != nullptr)
    for (int r = 0; r < N; r++)
      for (int c = 0; c <= N; c++) {
        // Legacy parameters are stored row by row, others column by column; the caller receives
        // rows in both cases. For N = 3, row 1, column 2 comes from record 6 or record 7
        // respectively, and goes to entry 6.
        const int rec = b->legacy_rmatrix ? r * (N + 1) + c : c * N + r;
        coeffs[r * (N + 1) + c] = round_half_up(fval(b->rmatrix_params, "Mmatrix_coeffs", rec));
      }
  output_positions(st, b, out_positions);
  return true;
}

bool rvu_tile::get_dependency_info(int stage, int block, bool& reversible, float* irrev_coeffs,
                                   float* irrev_offsets, int* rev_coeffs, int* rev_offsets,
                                   int* out_positions) {
  rv_tile* t = checked("rvu_tile::get_dependency_info");
  if (no_network(t)) return false;
  rv_transform_stage* st = nullptr;
  rv_transform_block* b = find_block(t, stage, block, &st);
  if (b == nullptr || b->is_null || b->triang_params == nullptr) return false;
  reversible = b->reversible;
  int N = 0;
  for (uint8_t u : b->input_needed) N += u;
  rvu_params* off = b->offset_params;
  // The two forms differ in coefficient count: for N = 3 the reversible one has 5 and the
  // irreversible one 3. For N = 1 neither has any. Only the arrays of the matching form are
  // filled, so the caller must look at `reversible` before reading them.
  if (reversible) {
    if (rev_coeffs)
      for (int i = 0; i < N * (N + 1) / 2 - 1; i++)
        rev_coeffs[i] = round_half_up(fval(b->triang_params, "Mtriang_coeffs", i));
    if (rev_offsets)
      for (int i = 0; i < N; i++)
        rev_offsets[i] = off ? round_half_up(fval(off, "Mvector_coeffs", i)) : 0;
  } else {
    if (irrev_coeffs)
      for (int i = 0; i < N * (N - 1) / 2; i++)
        irrev_coeffs[i] = fval(b->triang_params, "Mtriang_coeffs", i);
    if (irrev_offsets)
      for (int i = 0; i < N; i++) irrev_offsets[i] = off ? fval(off, "Mvector_coeffs", i) : 0.0f;
  }
  output_positions(st, b, out_positions);
  return true;
}

const rvu_lifting_step_desc* rvu_tile::get_mct_dwt_info(
    int stage, int block, bool& reversible, int& num_levels, int& first_comp,
    int& comp_limit, int& num_steps, bool& symmetric, bool& symmetric_extension,
    const float*& coefficients, int* in_positions, int* out_positions) {
  rv_tile* t = checked("rvu_tile::get_mct_dwt_info");
  if (no_network(t)) return nullptr;
  rv_transform_stage* st = nullptr;
  rv_transform_block* b = find_block(t, stage, block, &st);
  if (b == nullptr || b->is_null || b->kind != RV_BLOCK_DWT || b->levels < 1) return nullptr;
  reversible = b->reversible;
  num_levels = b->levels;
  first_comp = b->origin;
  // The limit is exclusive: origin 2 with 5 inputs gives 7.
  comp_limit = b->origin + b->num_inputs();
  num_steps = b->kernel.num_steps;
  symmetric = b->kernel.symmetric;
  symmetric_extension = b->kernel.symmetric_extension;
  // This pointer and the one returned refer to storage inside the block, so they must not be used
  // after the tile's stages are freed, as recycle() does.
  coefficients = b->kernel.coeffs.data();
  if (in_positions) {
    int n = 0;
    for (int k = 0; k < b->num_inputs(); k++)
      if (b->input_needed[size_t(k)]) in_positions[n++] = k;
  }
  output_positions(st, b, out_positions);
  // Descriptors are made on the first request and kept with the block. The kernel holds four
  // integers per step in one flat array, so step 2 takes entries 8 to 11.
  if (b->step_descs.size() != size_t(num_steps)) {
    b->step_descs.resize(size_t(num_steps));
    for (int s = 0; s < num_steps; s++) {
      rvu_lifting_step_desc& d = b->step_descs[size_t(s)];
      d.support_length = b->kernel.steps[size_t(4 * s)];
      d.support_min = b->kernel.steps[size_t(4 * s + 1)];
      d.downshift = b->kernel.steps[size_t(4 * s + 2)];
      d.rounding_offset = b->kernel.steps[size_t(4 * s + 3)];
    }
  }
  return b->step_descs.data();
}

}  // namespace rvu_core
