// Packet sequencing of a tile: the five progression orders of T.800 (LRCP,
// RLCP, RPCL, PCRL, CPRL), changed part-way by POC progression records.
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_tiles.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Clearing the lowest set bit leaves zero just for powers of 2: 8 & 7 is 0, while 6 & 5 is 4.
bool is_power_of_2(int v) { return v >= 1 && (v & (v - 1)) == 0; }

// Canvas position of precinct (row, col) of a resolution, in one direction.
int64_t precinct_canvas(int index, int exp, int decimation, int sampling) {
  // Widened to 64 bits before the shift, since large exponents would overflow an int. Index 3 with
  // exponent 7, decimation 2 and sampling 2 gives (3 << 9) * 2 = 3072.
  return (int64_t(index) << (exp + decimation)) * sampling;
}

}  // namespace

// Works out a position grid for each tile-component, then loads the first progression. The grid
// step is the smallest precinct spacing among the component's resolutions, so that no precinct
// position falls between two grid points.
bool rv_packet_order::start() {
  most_levels = 0;
  powers_of_2 = true;
  for (rv_tile_component& tc : tile->comps) {
    if (tc.levels > most_levels) most_levels = tc.levels;
    if (!is_power_of_2(tc.sampling.y) || !is_power_of_2(tc.sampling.x))
      powers_of_2 = false;
    int64_t sy = INT64_MAX, sx = INT64_MAX;
    for (rv_resolution& res : tc.res) {
      const int64_t y = (int64_t(1) << (res.prec_exp.y + res.decimation.y)) * tc.sampling.y;
      const int64_t x = (int64_t(1) << (res.prec_exp.x + res.decimation.x)) * tc.sampling.x;
      if (y < sy) sy = y;
      if (x < sx) sx = x;
    }
    // Large precinct exponents can exceed the int range of rvu_coords, hence the cap at 2^30.
    if (sy > (int64_t(1) << 30)) sy = int64_t(1) << 30;
    if (sx > (int64_t(1) << 30)) sx = int64_t(1) << 30;
    tc.grid_step = rvu_coords(int(sy), int(sx));
    // The start is the tile's origin rounded down to a multiple of the step: origin 100 with step
    // 64 gives 64.
    tc.grid_start = rvu_coords(int(rv_floor_div(tile->region.pos.y, sy) * sy),
                               int(rv_floor_div(tile->region.pos.x, sx) * sx));
  }
  poc = nullptr;
  poc_instance = 0;
  record = 0;
  active = load_progression();
  return active;
}

// Sets the bounds and counters for the next progression, taken from the next POC record or,
// without POC, from the single COD order. The result is false when there is none to run at
// present. As `poc` is looked up again while it is null, POC data that turn up later are still
// adopted, from record 0.
bool rv_packet_order::load_progression() {
  rvu_params* poc_root = tile->cs->siz->find_cluster("POC");
  if (poc == nullptr && poc_root != nullptr) {
    rvu_params* p = poc_root->locate(tile->idx, -1, 0);
    int v;
    if (p != nullptr && p->get_int("Porder", 0, 0, v)) {
      poc = p;
      poc_instance = 0;
      record = 0;
    }
  }
  const int ncomps = int(tile->comps.size());
  if (poc != nullptr) {
    int v;
    if (!poc->get_int("Porder", record, 0, v, false)) {
      rvu_params* next = poc_root->locate_exact(tile->idx, -1, poc_instance + 1);
      if (next == nullptr || !next->get_int("Porder", 0, 0, v, false)) {
        // Reading, the sequence simply ends; writing, every packet must go
        // out.
        if (tile->cs->output_state != nullptr && tile->packets_read < tile->total_packets()) {
          {
            rvu_error e(RVU_CORE_ERROR);
            e << "Supplied progression order attributes for tile " << tile->idx
              << " are insuffient to cover all packets for the tile!";
          }
          rv_error_ended();
        }
        return false;
      }
      // Instance k is used only after more than k tile-parts have been read, so instance 1 needs
      // two. Nothing has been changed at this point, so a later call can try again.
      if (poc_instance + 1 >= tile->tparts_read) return false;
      poc = next;
      poc_instance++;
      record = 0;
    }
    int f[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 6; k++) poc->get_int("Porder", record, k, f[k], false);
    res_start = f[0];
    comp_start = f[1];
    layer_end = f[2];
    res_end = f[3];
    comp_end = f[4];
    order = f[5];
    // Raising the profile to 2 also keeps this warning from being repeated, because the test
    // demands profile 0.
    if (poc_instance == 0 && record == 0 && (res_start != 0 || comp_start != 0) &&
        tile->cs->profile == 0) {
      rvu_warning w(RVU_CORE_WARNING);
      w << "Profile violation detected (code-stream is technically illegal).  "
           "In a Profile-0 code-stream, the first progression specification "
           "found in the first POC marker segment of the main or any tile "
           "header may not describe a progression which starts from "
           "resolution or component indices other than 0.";
      tile->cs->profile = 2;
    }
    record++;
  } else {
    if (active) return false;  // the single progression has run
    rvu_params* cod = tile->cs->siz->find_cluster("COD")->locate(tile->idx, -1, 0);
    order = 0;
    cod->get_int("Corder", 0, 0, order);
    res_start = comp_start = 0;
    layer_end = tile->num_layers;
    comp_end = ncomps;
    res_end = most_levels + 1;
  }
  // The end bounds of a POC record may exceed what the tile has; a resolution end of 33 becomes 6
  // when most_levels is 5. The loops in run() index the components by these bounds.
  if (layer_end > tile->num_layers) layer_end = tile->num_layers;
  if (comp_end > ncomps) comp_end = ncomps;
  if (res_end > most_levels + 1) res_end = most_levels + 1;
  if (res_start < 0) res_start = 0;
  if (comp_start < 0) comp_start = 0;
  // The layer restarts at 0 for each progression. Packets sequenced by earlier ones are passed
  // over by means of each precinct's packets_sequenced.
  res = res_start;
  layer = 0;
  comp = comp_start;
  prow = pcol = 0;
  active = true;
  return spatial_setup();
}

bool rv_packet_order::spatial_setup() {
  // Position runs outside the component loop here, so one grid must serve all components. With
  // power-of-2 sampling factors the spacings are powers of 2 as well, and the smallest divides the
  // others.
  if (order == 2 || order == 3) {
    if (!powers_of_2)
      rv_param_error(
          "Attempting to use a spatially progressive packet sequence where "
          "position order dominates component order. This is illegal when the "
          "component sub-sampling factors are not exact powers of 2!");
    bool first = true;
    for (rv_tile_component& tc : tile->comps) {
      if (first || tc.grid_step.y < grid_step.y) {
        grid_step.y = tc.grid_step.y;
        grid_start.y = tc.grid_start.y;
      }
      if (first || tc.grid_step.x < grid_step.x) {
        grid_step.x = tc.grid_step.x;
        grid_start.x = tc.grid_start.x;
      }
      first = false;
    }
  } else if (order == 4) {
    // An empty component range has no grid to load, and `comp` might lie past the end of the
    // vector.
    if (comp >= comp_end) return true;
    grid_step = tile->comps[size_t(comp)].grid_step;
    grid_start = tile->comps[size_t(comp)].grid_start;
  } else {
    return true;
  }
  // All cursors return to the first precinct. spatial_candidate() steps again over those that an
  // earlier progression finished.
  grid_pos = grid_start;
  for (rv_tile_component& tc : tile->comps)
    for (rv_resolution& r : tc.res) r.cursor = rvu_coords(0, 0);
  return true;
}

// The precinct at the resolution's cursor when it is due at the current
// grid position; moves the cursor past precincts that are done.
rv_precinct* rv_packet_order::spatial_candidate(rv_tile_component& tc, int r) {
  // Components may have fewer levels than the tile's maximum, which bounds `res`.
  if (r > tc.levels) return nullptr;
  rv_resolution& rs = tc.res[size_t(r)];
  const rvu_coords n = rs.prec_range.size;
  while (rs.cursor.y < n.y) {
    // A precinct closed and given back had all its packets.
    rv_precinct* p = rs.is_closed(rs.cursor.y, rs.cursor.x)
                         ? nullptr
                         : rs.precinct(rs.cursor.y, rs.cursor.x);
    // A precinct stays at the cursor until layer_end of its packets are sequenced, so its layers
    // come out one after another. With layer_end 3 and none sequenced, it is returned for three
    // packets in a row.
    if (p == nullptr || p->packets_sequenced >= layer_end ||
        (p->flags & rv_precinct::COMPLETE)) {
      if (++rs.cursor.x >= n.x) {
        rs.cursor.x = 0;
        rs.cursor.y++;
      }
      continue;
    }
    const int64_t py = precinct_canvas(rs.prec_range.pos.y + rs.cursor.y, rs.prec_exp.y,
                                       rs.decimation.y, tc.sampling.y);
    const int64_t px = precinct_canvas(rs.prec_range.pos.x + rs.cursor.x, rs.prec_exp.x,
                                       rs.decimation.x, tc.sampling.x);
    // A coarse precinct may begin before the grid does. With the grid starting at 64 and a spacing
    // of 256, the first precinct lies at 0, which grid_pos never equals, so it counts as due at
    // once.
    const bool due_y = py < grid_start.y || py == grid_pos.y;
    const bool due_x = px < grid_start.x || px == grid_pos.x;
    if (due_y && due_x) return p;
    return nullptr;
  }
  return nullptr;
}

// Resumes where the last call stopped: the loop variables are members, and inner ones are reset in
// the increment clauses rather than on entry. Returning a precinct advances nothing, so the same
// one comes back until its packets_sequenced or COMPLETE flag has changed.
rv_precinct* rv_packet_order::run() {
  const int ncomps = int(tile->comps.size());
  const int64_t limit_y = int64_t(tile->region.pos.y) + tile->region.size.y;
  const int64_t limit_x = int64_t(tile->region.pos.x) + tile->region.size.x;
  if (order == 0 || order == 1) {  // LRCP, RLCP
    const bool lrcp = order == 0;
    // The references let one loop nest serve both orders: layer outside resolution for LRCP, the
    // reverse for RLCP.
    int& outer = lrcp ? layer : res;
    int& middle = lrcp ? res : layer;
    const int outer_end = lrcp ? layer_end : res_end;
    const int middle_end = lrcp ? res_end : layer_end;
    const int middle_start = lrcp ? res_start : 0;
    for (; outer < outer_end; outer++, middle = middle_start, comp = comp_start) {
      for (; middle < middle_end; middle++, comp = comp_start) {
        for (; comp < comp_end; comp++, prow = pcol = 0) {
          rv_tile_component& tc = tile->comps[size_t(comp)];
          if (res > tc.levels) continue;
          rv_resolution& rs = tc.res[size_t(res)];
          for (; prow < rs.prec_range.size.y; prow++, pcol = 0)
            for (; pcol < rs.prec_range.size.x; pcol++) {
              if (rs.is_closed(prow, pcol)) continue;  // all its packets were read
              rv_precinct* p = rs.precinct(prow, pcol);
              // Exactly one layer is due in this pass. A precinct with two packets sequenced is
              // passed over at layers 0 and 1 and returned at layer 2.
              if (p->packets_sequenced == layer && !(p->flags & rv_precinct::COMPLETE))
                return p;
            }
        }
      }
    }
    return nullptr;
  }
  if (order == 4) {  // CPRL
    for (; comp < comp_end;) {
      rv_tile_component& tc = tile->comps[size_t(comp)];
      for (; grid_pos.y < limit_y; grid_pos.y += grid_step.y, grid_pos.x = grid_start.x)
        for (; grid_pos.x < limit_x; grid_pos.x += grid_step.x, res = res_start)
          for (; res < res_end; res++) {
            rv_precinct* p = spatial_candidate(tc, res);
            if (p != nullptr) return p;
          }
      // The next component has its own grid, so spatial_setup() must run after `comp` has moved
      // on.
      if (++comp < comp_end) {
        res = res_start;
        spatial_setup();
      }
    }
    return nullptr;
  }
  if (order == 2) {  // RPCL
    // Each resolution walks the whole grid again, using cursors of its own that still stand at the
    // first precinct.
    for (; res < res_end; res++, grid_pos = grid_start)
      for (; grid_pos.y < limit_y; grid_pos.y += grid_step.y, grid_pos.x = grid_start.x)
        for (; grid_pos.x < limit_x; grid_pos.x += grid_step.x, comp = comp_start)
          for (; comp < comp_end; comp++) {
            rv_precinct* p = spatial_candidate(tile->comps[size_t(comp)], res);
            if (p != nullptr) return p;
          }
    return nullptr;
  }
  if (order == 3) {  // PCRL
    for (; grid_pos.y < limit_y; grid_pos.y += grid_step.y, grid_pos.x = grid_start.x)
      for (; grid_pos.x < limit_x; grid_pos.x += grid_step.x, comp = comp_start)
        for (; comp < comp_end; comp++, res = res_start)
          for (; res < res_end; res++) {
            rv_precinct* p = spatial_candidate(tile->comps[size_t(comp)], res);
            if (p != nullptr) return p;
          }
    return nullptr;
  }
  (void)ncomps;
  return nullptr;
}

// Gives the precinct whose packet comes next, with its resolution and index, and moves to further
// progressions as they run dry. Null need not be final: while packets are outstanding, a later
// call can succeed once another tile-part has made more POC records usable.
rv_precinct* rv_packet_order::next_packet(int& r, rvu_coords& idx) {
  if (tile->packets_read >= tile->total_packets()) return nullptr;
  if (!active && !start()) return nullptr;
  for (;;) {
    rv_precinct* p = run();
    if (p != nullptr) {
      r = p->res->r;
      idx = p->idx;
      return p;
    }
    if (!load_progression()) return nullptr;
  }
}

struct rv_packet_order::saved_state {
  rv_packet_order order{nullptr};  // the sequencer's own fields
  int packets_read = 0;
  std::vector<rvu_coords> grids;    // start, step of each tile-component
  std::vector<rvu_coords> cursors;  // of each resolution, tile-component by tile-component
  struct precinct_count {
    size_t comp, res, slot;  // by place: the tile's structures may be rebuilt
    int sequenced;
  };
  std::vector<precinct_count> precincts;  // those loaded
};

void rv_packet_order::save_state() {
  std::shared_ptr<saved_state> s = std::make_shared<saved_state>();
  s->order = *this;
  // The copy would otherwise hold on to the previous snapshot, and repeated saves would build a
  // chain of them.
  s->order.saved.reset();
  s->packets_read = tile->packets_read;
  for (size_t c = 0; c < tile->comps.size(); c++) {
    rv_tile_component& tc = tile->comps[c];
    // restore_state() reads these flat lists back in the same order: start before step, then the
    // cursors of the component's resolutions.
    s->grids.push_back(tc.grid_start);
    s->grids.push_back(tc.grid_step);
    for (size_t r = 0; r < tc.res.size(); r++) {
      const rv_resolution& res = tc.res[r];
      s->cursors.push_back(res.cursor);
      for (size_t i = 0; i < res.slots.size(); i++)
        if (res.slots[i] != nullptr)
          s->precincts.push_back({c, r, i, res.slots[i]->packets_sequenced});
    }
  }
  saved = s;
}

void rv_packet_order::restore_state() {
  if (saved == nullptr) return;
  // The assignment below overwrites `saved` with the snapshot's null pointer. This local reference
  // keeps the snapshot alive meanwhile, and putting it back allows a further restore.
  const std::shared_ptr<saved_state> s = saved;
  *this = s->order;
  saved = s;
  tile->packets_read = s->packets_read;
  size_t g = 0, c = 0;
  for (rv_tile_component& tc : tile->comps) {
    // The bounds are tested because the tile may have a different structure now than when the
    // state was saved.
    if (g + 1 < s->grids.size()) {
      tc.grid_start = s->grids[g++];
      tc.grid_step = s->grids[g++];
    }
    for (rv_resolution& r : tc.res)
      if (c < s->cursors.size()) r.cursor = s->cursors[c++];
  }
  for (const saved_state::precinct_count& p : s->precincts) {
    if (p.comp >= tile->comps.size() || p.res >= tile->comps[p.comp].res.size()) continue;
    rv_resolution& res = tile->comps[p.comp].res[p.res];
    // Precincts that are not loaded at this moment are left out.
    if (p.slot < res.slots.size() && res.slots[p.slot] != nullptr)
      res.slots[p.slot]->packets_sequenced = p.sequenced;
  }
}

}  // namespace rv_core_local
