// Code-stream geometry, output components and input restrictions.
#include "core/jpeg2000/codestream/rv_cs_thread_context.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"

namespace rvu_core {

// Works on a copy, because intersect narrows the box it is called on.
bool rvu_dims::intersects(const rvu_dims& o) const {
  if (is_empty() || o.is_empty()) return false;
  rvu_dims t = *this;
  t.intersect(o);
  return !t.is_empty();
}

}  // namespace rvu_core

namespace rv_core_local {

using namespace rvu_core;

// Finds the tiles that region touches, as a half-open index range before any flip or
// transposition. The first index is rounded down and the end rounded up, so partly covered tiles
// count. With tile origin 0, tile size 100 and a region from 150 of size 100, the range starts at
// 1 and ends at ceil(250 / 100) = 3, a size of 2.
rvu_dims rv_stream_state::region_tiles() const {
  const rvu_dims& r = region;
  if (r.is_empty()) return rvu_dims(rvu_coords(0, 0), rvu_coords(0, 0));
  const int y0 = rv_floor_div(int64_t(r.pos.y) - tile_origin.y, tile_size.y);
  const int x0 = rv_floor_div(int64_t(r.pos.x) - tile_origin.x, tile_size.x);
  const int y1 = rv_ceil_div(int64_t(r.pos.y) + r.size.y - tile_origin.y, tile_size.y);
  const int x1 = rv_ceil_div(int64_t(r.pos.x) + r.size.x - tile_origin.x, tile_size.x);
  return rvu_dims(rvu_coords(y0, x0), rvu_coords(y1 - y0, x1 - x0));
}

// Builds the output component table from the SIZ parameters and makes all outputs apparent in
// order. Without a multi-component transform the outputs mirror the code-stream components; with
// one, their count, precision and sign come from the M attributes. It can run again, since the old
// arrays are freed first.
void rv_stream_state::set_up_output_components() {
  int extensions = 0;
  siz->get_int("Sextensions", 0, 0, extensions);
  transform_present = (extensions & 0x100) != 0;
  int m = 0;
  const bool cbd = siz->get_int("Mcomponents", 0, 0, m) && m > 0;
  if (cbd != transform_present)
    rv_param_error(
        "The `Mcomponents' parameter attribute must be assigned a non-zero "
        "value if and only if the `MCT' flag is present in the `Sextensions' "
        "attribute.");
  num_output_components = cbd ? m : num_components;
  if (num_output_components > RV_MAX_COMPONENTS)
    rv_param_error(
        "Number of multi-component transform output components defined by "
        "CBD marker segment exceeds the maximum allowed value of 16384.");
  num_apparent_output_components = num_output_components;
  const size_t n = size_t(num_output_components);
  delete[] out_comps;
  // Cleared before the allocations below, so that a failing new leaves no pointer to freed memory.
  out_comps = nullptr;
  delete[] apparent_outputs;
  apparent_outputs = nullptr;
  out_comps = new rv_output_component_record[n]();
  apparent_outputs = new int[n]();
  for (int i = 0; i < num_output_components; i++) {
    rv_output_component_record& r = out_comps[i];
    // Outputs past the last code-stream component borrow that one as their source: with 3
    // components and 5 outputs the sources are 0, 1, 2, 2, 2. Without any component the source is
    // null.
    const int src = (i < num_components) ? i : num_components - 1;
    r.source = (src >= 0) ? comps + src : nullptr;
    if (cbd) {
      siz->get_int("Mprecision", i, 0, r.precision);
      siz->get_bool("Msigned", i, 0, r.is_signed);
    } else {
      r.precision = comps[i].precision;
      r.is_signed = comps[i].is_signed;
    }
    r.apparent_idx = i;
    r.real_idx = i;
    r.weight = 1.0f;
    apparent_outputs[i] = i;
  }
  component_access_mode = 0;
}

// Turns an apparent index into a component record, or null if it is out of range. In access mode 0
// with want_output the index counts outputs and the result is that output's source; otherwise it
// counts apparent code-stream components.
rv_component_record* rv_stream_state::lookup(int comp, bool want_output) {
  if (want_output && component_access_mode == 0) {
    rv_output_component_record* o = lookup_output(comp, true);
    return (o == nullptr) ? nullptr : o->source;
  }
  if (comp < 0 || comp >= num_apparent_components) return nullptr;
  // The record at position comp holds the pointer for that apparent index, which may lead to a
  // different record.
  return comps[comp].apparent;
}

// Goes through apparent_outputs, which maps apparent positions to real outputs. In any access mode
// but 0 the result is null.
rv_output_component_record* rv_stream_state::lookup_output(int comp,
                                                           bool want_output) {
  if (!want_output || component_access_mode != 0) return nullptr;
  if (comp < 0 || comp >= num_apparent_output_components) return nullptr;
  const int real = apparent_outputs[comp];
  if (real < 0 || real >= num_output_components) return nullptr;
  return out_comps + real;
}

// Gives the sample spacing of a component on the canvas at the current resolution: the sampling
// factor doubled for each split in that direction, so 2 with 3 splits gives 16. The level is held
// to 0 to 32 before it indexes the split tables. c must not be null.
rvu_coords rv_stream_state::scaled_sampling(const rv_component_record* c) const {
  const int d = discard_levels < 0 ? 0 : (discard_levels > 32 ? 32 : discard_levels);
  // Up to 32 splits of a sampling factor up to 255: kept within 2^30 so
  // that the divisions by it stay defined.
  auto scale = [](int s, int splits) {
    const int64_t v = int64_t(s) << splits;
    return int(v > (int64_t(1) << 30) ? (int64_t(1) << 30) : v);
  };
  return rvu_coords(scale(c->sampling.y, c->vert_splits[d]),
                    scale(c->sampling.x, c->hor_splits[d]));
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

// Mode 1 sets the output count to 0, so the code-stream count is returned there even to callers
// who want outputs.
int rvu_codestream::get_component_count(bool want_output) {
  if (want_output && state->component_access_mode == 0)
    return state->num_apparent_output_components;
  return state->num_apparent_components;
}

// An index out of range gives 0 rather than an error; is_signed_component gives false likewise.
int rvu_codestream::get_precision(int comp, bool want_output) {
  state->finalize_structure();
  if (want_output && state->component_access_mode == 0) {
    rv_output_component_record* o = state->lookup_output(comp, true);
    return o == nullptr ? 0 : o->precision;
  }
  rv_component_record* c = state->lookup(comp, false);
  return c == nullptr ? 0 : c->precision;
}

bool rvu_codestream::is_signed_component(int comp, bool want_output) {
  state->finalize_structure();
  if (want_output && state->component_access_mode == 0) {
    rv_output_component_record* o = state->lookup_output(comp, true);
    return o != nullptr && o->is_signed;
  }
  rv_component_record* c = state->lookup(comp, false);
  return c != nullptr && c->is_signed;
}

// A value above 32 in fewest_levels means that it is not settled yet. The first call then takes
// Clevels from the COD parameters, with 32 as the upper limit and as the fallback, and later calls
// return the stored value.
int rvu_codestream::get_fewest_levels() {
  if (state->fewest_levels > 32) {
    rvu_params* cod = state->siz->find_cluster("COD");
    int levels = 0;
    if (cod != nullptr && cod->get_int("Clevels", 0, 0, levels) &&
        levels < state->fewest_levels)
      state->fewest_levels = levels;
    if (state->fewest_levels > 32) state->fewest_levels = 32;
  }
  return state->fewest_levels;
}

bool rvu_codestream::can_flip(bool) {
  return !(state->flip_blocked && (state->hflip || state->vflip));
}

int rvu_codestream::get_profile() { return state->profile; }
int rvu_codestream::get_num_tiles_across() { return state->tile_cols; }
int rvu_codestream::get_num_tiles_down() { return state->tile_rows; }

// A negative comp asks for the region on the canvas itself. The change of view comes last, because
// the sampling factors belong to the untransposed orientation.
void rvu_codestream::get_dims(int comp, rvu_dims& dims, bool want_output) {
  rv_stream_state& cs = *state;
  cs.finalize_structure();
  dims = cs.region;
  if (comp >= 0) {
    rv_component_record* c = cs.lookup(comp, want_output);
    if (c == nullptr)
      rv_param_error(
          "Illegal component index supplied in call to "
          "`rvu_codesteram::get_dims'.");
    const rvu_coords s = cs.scaled_sampling(c);
    dims = rv_box_on_grid(dims, s.y, s.x);
  }
  dims.to_view(cs.transpose, cs.vflip, cs.hflip);
}

// Goes the opposite way to get_dims: leaves the view first, then multiplies by the sampling to
// reach the canvas. With sampling 4, a span from 10 of size 5 becomes one from 40 of size 20. The
// result is cut to the whole canvas, not to the restricted region.
void rvu_codestream::map_region(int comp, rvu_dims region, rvu_dims& result,
                                bool want_output) {
  rv_stream_state& cs = *state;
  cs.finalize_structure();
  region.from_view(cs.transpose, cs.vflip, cs.hflip);
  if (comp >= 0) {
    rv_component_record* c = cs.lookup(comp, want_output);
    if (c == nullptr)
      rv_param_error(
          "Illegal component index supplied in call to "
          "`rvu_codesteram::map_region'.");
    const rvu_coords s = cs.scaled_sampling(c);
    int64_t y0 = int64_t(region.pos.y) * s.y, x0 = int64_t(region.pos.x) * s.x;
    int64_t y1 = (int64_t(region.pos.y) + region.size.y) * s.y;
    int64_t x1 = (int64_t(region.pos.x) + region.size.x) * s.x;
    auto clamp = [](int64_t v) {
      return int(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    region.pos = rvu_coords(clamp(y0), clamp(x0));
    region.size = rvu_coords(clamp(y1 - y0), clamp(x1 - x0));
  }
  region.intersect(cs.canvas);
  result = region;
}

// Flips do not change the spacing, so a transposition is all that has to be applied. An illegal
// index gives (0, 0), which callers must not divide by.
void rvu_codestream::get_sampling(int comp, rvu_coords& sampling,
                                  bool want_output) {
  rv_stream_state& cs = *state;
  cs.finalize_structure();
  rv_component_record* c = cs.lookup(comp, want_output);
  if (c == nullptr) {
    sampling = rvu_coords(0, 0);
    return;
  }
  sampling = cs.scaled_sampling(c);
  if (cs.transpose) sampling.transpose();
}

void rvu_codestream::get_relative_offset(int comp, int ref_comp, double scale_y,
                                         double scale_x, rvu_coords& offset,
                                         bool want_output) {
  rv_stream_state& cs = *state;
  cs.finalize_structure();
  offset = rvu_coords(0, 0);
  rv_component_record* c = cs.lookup(comp, want_output);
  rv_component_record* r = cs.lookup(ref_comp, want_output);
  if (c == nullptr || r == nullptr) return;
  if (want_output && cs.component_access_mode == 0) {
    rv_output_component_record* oc = cs.lookup_output(comp, true);
    rv_output_component_record* orf = cs.lookup_output(ref_comp, true);
    // Both records exist here, because lookup found its sources through the same lookup_output
    // calls.
    if (oc->no_single_registration || orf->no_single_registration) return;
  }
  // The scales arrive in the caller's view, while the registration offsets are in the untransposed
  // orientation.
  if (cs.transpose) {
    const double t = scale_y;
    scale_y = scale_x;
    scale_x = t;
  }
  const double h = (c->reg_x - double(r->sampling.x) * r->reg_x / c->sampling.x) *
                   scale_x;
  const double v = (c->reg_y - double(r->sampling.y) * r->reg_y / c->sampling.y) *
                   scale_y;
  // Adding one half before the floor rounds to the nearest whole number, halves going up: 2.5
  // gives 3 and -1.5 gives -1.
  offset = rvu_coords(int(rvu_floor(v + 0.5)), int(rvu_floor(h + 0.5)));
  offset.to_view(cs.transpose, cs.vflip, cs.hflip);
}

void rvu_codestream::get_tile_range(rvu_dims& indices) {
  rv_stream_state& cs = *state;
  indices = cs.region_tiles();
  indices.to_view(cs.transpose, cs.vflip, cs.hflip);
}

// idx is an absolute tile index in the caller's view. The tile's box is cut to the canvas, when
// reading also to the restricted region, and then mapped to the component's grid as in get_dims.
void rvu_codestream::get_tile_region(rvu_coords idx, int comp, rvu_dims& dims,
                                     bool want_output) {
  rv_stream_state& cs = *state;
  cs.finalize_structure();
  idx.from_view(cs.transpose, cs.vflip, cs.hflip);
  dims.pos = rvu_coords(
      int(int64_t(cs.tile_origin.y) + int64_t(idx.y) * cs.tile_size.y),
      int(int64_t(cs.tile_origin.x) + int64_t(idx.x) * cs.tile_size.x));
  dims.size = cs.tile_size;
  dims.intersect(cs.canvas);
  if (cs.in != nullptr) dims.intersect(cs.region);
  if (comp >= 0) {
    rv_component_record* c = cs.lookup(comp, want_output);
    if (c == nullptr)
      rv_param_error(
          "Illegal component index supplied in call to "
          "`rvu_codestream::get_tile_region'.");
    const rvu_coords s = cs.scaled_sampling(c);
    dims = rv_box_on_grid(dims, s.y, s.x);
  }
  dims.to_view(cs.transpose, cs.vflip, cs.hflip);
}

namespace {

// Before the first tile access, being opened for input is enough. After it, no tile may be open
// and the code-stream must be persistent, because otherwise closed tiles have given up their data.
void check_restrictions_allowed(rv_stream_state& cs) {
  if (cs.in == nullptr)
    rv_param_error(
        "The `rvu_codestream::apply_input_restrictions' function may not be "
        "invoked on codestream objects opened for output (i.e. for "
        "compression).");
  if (!cs.tiles_accessed) return;
  if (cs.num_open_tiles > 0 && cs.thread_context != nullptr)
    rv_param_error(
        "You must pass a non-NULL `env' argument to the "
        "`rvu_codestream::apply_input_restrictions' function if there are tiles "
        "that have been scheduled for background closure processing unless "
        "`cs_terminate' is called first.");
  if (cs.num_open_tiles > 0)
    rv_param_error(
        "You may apply restrictions to the resolution or number of image "
        "components only after closing all open tiles.");
  if (!cs.persistent)
    rv_param_error(
        "You may not apply restrictions to the resolution or number of image "
        "components after the first tile access, unless the codestream "
        "object is set up to be persistent.");
}

}  // namespace

// Mode 1 selects among the code-stream components; mode 0 selects among the outputs and makes all
// code-stream components apparent. An n of zero or less, or beyond the end, takes everything from
// f on: of 4 components with f = 1, n = 0 selects 3. The quality limiter is not used.
void rvu_codestream::apply_input_restrictions(int f, int n, int d, int l,
                                              const rvu_dims* region, int m,
                                              rvu_thread_env* env,
                                              const rvu_quality_limiter*) {
  rv_stream_state& cs = *state;
  // The reset stops background work before the lock is taken, so no job reads these tables while
  // they change.
  rv_cs_scope_lock hold(&cs, env, true);
  check_restrictions_allowed(cs);
  cs.finalize_structure();
  cs.discard_levels = d;
  cs.max_layers = (l > 0) ? l : 0xFFFF;
  // Starts from the canvas and not from the old region, so successive calls replace one another
  // instead of adding up.
  cs.region = cs.canvas;
  if (region != nullptr) cs.region.intersect(*region);
  cs.component_access_mode = m;
  if (m == 1) {
    if (f < 0 || f >= cs.num_components)
      rv_param_error(
          "The range of apparent image components supplied to "
          "`rvu_codestream::apply_input_restrictions' is empty or illegal!");
    cs.num_apparent_output_components = 0;
    int count = cs.num_components - f;
    if (n > 0 && n < count) count = n;
    cs.num_apparent_components = count;
    for (int j = 0; j < cs.num_components; j++) {
      rv_component_record& c = cs.comps[j];
      // Apparent positions count from f: with f = 1 and a count of 2, components 0 to 3 get -1, 0,
      // 1, -1.
      c.apparent_idx = (j - f >= 0 && j - f < count) ? j - f : -1;
      c.weight = 1.0f;
      c.type_flags = 0;
    }
    // The inverse map, stored by apparent position: in the same example record 0 points to
    // component 1 and record 1 to component 2. Pointers from count on keep old values, which the
    // range check in lookup puts out of reach.
    for (int j = 0; j < cs.num_components; j++)
      if (cs.comps[j].apparent_idx >= 0)
        cs.comps[cs.comps[j].apparent_idx].apparent = cs.comps + j;
  } else if (m == 0) {
    for (int j = 0; j < cs.num_components; j++) {
      rv_component_record& c = cs.comps[j];
      c.apparent_idx = j;
      c.apparent = &c;
      c.weight = 1.0f;
      c.type_flags = 0;
    }
    cs.num_apparent_components = cs.num_components;
    if (f < 0 || f >= cs.num_output_components)
      rv_param_error(
          "The range of apparent output image components supplied to "
          "`rvu_codestream::apply_input_restrictions' is empty or illegal!");
    int count = cs.num_output_components - f;
    if (n > 0 && n < count) count = n;
    cs.num_apparent_output_components = count;
    for (int j = 0; j < cs.num_output_components; j++) {
      rv_output_component_record& o = cs.out_comps[j];
      o.apparent_idx = (j - f >= 0 && j - f < count) ? j - f : -1;
      o.weight = 1.0f;
      o.type_flags = 0;
      if (o.apparent_idx >= 0) cs.apparent_outputs[o.apparent_idx] = j;
    }
  }
}

// Selects components by a list, in the order given. Entries that are out of range or repeated are
// skipped and the next one closes up: with 3 components, the list 2, 2, 0 makes component 2 the
// first and component 0 the second.
void rvu_codestream::apply_input_restrictions(int k, const int* list, int d,
                                              int l, const rvu_dims* region,
                                              int m, rvu_thread_env* env,
                                              const rvu_quality_limiter*) {
  rv_stream_state& cs = *state;
  rv_cs_scope_lock hold(&cs, env, true);
  // Does the checks, sets region, layers and levels, and maps all components; the code below
  // replaces that mapping. env is left out because this scope already holds the lock.
  apply_input_restrictions(0, 0, d, l, region, m);
  if (m == 1) {
    // An apparent_idx of -1 marks a component as not taken yet, which the loop over the list tests
    // to find duplicates.
    for (int j = 0; j < cs.num_components; j++) {
      cs.comps[j].apparent_idx = -1;
      cs.comps[j].apparent = nullptr;
      cs.comps[j].weight = 1.0f;
      cs.comps[j].type_flags = 0;
    }
    // Positions beyond the component count could never be filled.
    cs.num_apparent_components =
        (k < 0) ? 0 : (k > cs.num_components ? cs.num_components : k);
    int taken = 0;
    for (int p = 0; p < k; p++) {
      const int e = list[p];
      if (e < 0 || e >= cs.num_components || p >= cs.num_components ||
          cs.comps[e].apparent_idx >= 0)
        continue;
      cs.comps[e].apparent_idx = taken;
      cs.comps[taken].apparent = cs.comps + e;
      taken++;
    }
  } else if (m == 0) {
    int kk = (k < 0) ? 0 : k;
    if (kk > cs.num_output_components) kk = cs.num_output_components;
    cs.num_apparent_output_components = kk;
    for (int j = 0; j < cs.num_output_components; j++) {
      cs.out_comps[j].apparent_idx = -1;
      cs.out_comps[j].weight = 1.0f;
      cs.out_comps[j].type_flags = 0;
      cs.apparent_outputs[j] = 0;
    }
    int taken = 0;
    for (int p = 0; p < k; p++) {
      const int e = list[p];
      if (e < 0 || e >= cs.num_output_components ||
          p >= cs.num_output_components || cs.out_comps[e].apparent_idx >= 0)
        continue;
      cs.out_comps[e].apparent_idx = taken;
      cs.apparent_outputs[taken] = e;
      taken++;
    }
  }
}

}  // namespace rvu_core
