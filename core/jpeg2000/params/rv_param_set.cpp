// Operations over a whole parameter set: taking marker segments, writing
// them, finalising, typical-tile checks and removal of unparsed values.
#include <cstring>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Index 3 prints as "3 (starting from 0)" and -1 as "-1 [i.e., global]".
void index_with_suffix(rvu_message& e, int idx) {
  e << idx << (idx >= 0 ? " (starting from 0)" : " [i.e., global]");
}

// Whether `name` appears in a ':'-separated list, matched in full.
bool listed(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; *p != '\0';) {
    const char* end = std::strchr(p, ':');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    // Lengths are compared first, so "AB" does not match the entry "ABC", nor the other way round.
    if (len == n && std::strncmp(p, name, n) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

// Compares only attributes with one record of one field, set on both sides. Anything else counts
// as different, even when the contents agree, so the answer errs towards "not the same".
bool same_single_value(const rv_attr_record& a, const rv_attr_record& b) {
  if (a.num_fields != 1 || b.num_fields != 1 || a.num_records != 1 ||
      b.num_records != 1)
    return false;
  const rv_field_value& x = a.at(0, 0);
  const rv_field_value& y = b.at(0, 0);
  if (!x.is_set || !y.is_set) return false;
  if (*a.field_patterns[0] == 'F') return x.fval == y.fval;
  return x.ival == y.ival;
}

}  // namespace

// Offers the segment to each cluster until one recognises it, then has the object for that tile
// and index read it, creating the object if needed. False means that no cluster claimed the
// segment, no free instance was left, or the read failed.
bool rvu_params::take_marker_segment(int code, int num_bytes,
                                     const uint8_t* bytes, int tile,
                                     int tpart) {
  rvu_params* cl = first_inst->first_cluster_of_set();
  int idx = -1;
  for (; cl != nullptr; cl = cl->next_cluster) {
    // For the main header, tile is -1 and no cluster is skipped; otherwise clusters without that
    // tile are.
    if (cl->num_tiles <= tile) continue;
    // Reset for each cluster, so an index left by a failed check does not carry over.
    idx = -1;
    if (cl->check_marker(code, num_bytes, bytes, idx)) break;
  }
  if (cl == nullptr) return false;
  int comp = idx, inst = 0;
  // The index from the marker is an instance number for these clusters and a component number for
  // others.
  if (cl->indexed_instances) {
    inst = idx;
    comp = -1;
  }
  rvu_params* obj = cl->locate(tile, comp, inst, false);
  // Reached, for example, when the component index is not below num_comps. The code after this
  // block uses obj, so it relies on rv_error_ended not returning.
  if (obj == nullptr) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Codestream contains a parameter marker segment with an invalid "
           "image component or tile index: parameter type is"
        << " \"" << cl->name << "\"" << "; " << "tile number is" << " ";
      index_with_suffix(e, tile);
      e << "; " << "component index is" << " ";
      index_with_suffix(e, comp);
      e << ".";
    }
    rv_error_ended();
  }
  const bool chained = cl->multi_instance && !cl->indexed_instances;
  // Repeated segments fill successive instances. Each successful read appends a blank one, so the
  // next segment finds an unmarked object at the end of the chain.
  if (chained) {
    while (obj != nullptr && obj->marked) obj = obj->next_inst;
    if (obj == nullptr) return false;
  }
  if (!obj->read_marker(code, num_bytes, bytes, tpart)) return false;
  obj->marked = true;
  if (chained) obj->add_instance();
  obj->empty = false;
  return true;
}

// Writes one tile, or the main header for -1, and sums what write_marker returns. Call it for the
// main header first: tile objects take a main-header object as reference only once it is marked.
int rvu_params::write_marker_segments(rvu_output* out, int tile, int tpart) {
  int total = 0;
  for (rvu_params* cl = first_inst->first_cluster_of_set(); cl != nullptr;
       cl = cl->next_cluster) {
    if (cl->num_tiles <= tile) continue;
    rvu_params* root = cl->cluster_root();
    for (int c = -1; c < cl->num_comps; c++) {
      rvu_params* obj = cl->refs->get(tile, c);
      rvu_params* head = cl->refs->get(tile, -1);
      if (obj == nullptr) continue;
      // Worked out again for each component, because writing the head at c = -1 may just have
      // marked it.
      const bool head_here =
          head != nullptr && head->tile_idx == tile && head->marked;
      if (obj->tile_idx != tile && !head_here) continue;
      // The entry is inherited from an object without this component index. It is skipped unless
      // the cluster wants explicit component objects, in which case one is created now.
      if (obj->comp_idx != c) {
        if (!cl->force_comps) continue;
        obj = cl->locate(tile, c, 0, false);
        if (obj == nullptr) continue;
      }
      rvu_params* ref = nullptr;
      // The reference is the nearest marked parent: the tile head, then the main-header object for
      // the component, then the root.
      if (head_here && c >= 0) {
        ref = head;
      } else {
        rvu_params* m = cl->refs->get(-1, c);
        if (m != nullptr && m->marked)
          ref = m;
        else if (root != nullptr && root->marked)
          ref = root;
      }
      if (ref == obj) ref = nullptr;
      for (rvu_params* o = obj; o != nullptr; o = o->next_inst) {
        // Indexed instances are independent of their neighbours, so a tile's instance 2 is paired
        // with the root chain's instance 2, if marked, and not with the one before it.
        if (cl->indexed_instances) {
          ref = nullptr;
          if (o->tile_idx >= 0 && root != nullptr)
            for (rvu_params* r = root; r != nullptr; r = r->next_inst)
              if (r->inst_idx == o->inst_idx) {
                if (r->marked) ref = r;
                break;
              }
        }
        const int n = o->write_marker(out, ref, tpart);
        if (n > 0) {
          o->marked = true;
          total += n;
        }
        // For chains that are not indexed, the next instance takes this one as its reference, or
        // none if this one is unmarked.
        ref = o->marked ? o : nullptr;
      }
    }
  }
  return total;
}

// A negative tile covers the main-header objects alone; each tile needs its own call.
void rvu_params::finalize_all(int tile, bool after_reading) {
  auto finalize_chain = [after_reading](rvu_params* p) {
    while (p != nullptr) {
      p->finalize(after_reading);
      p = p->next_inst;
    }
  };
  for (rvu_params* cl = first_inst->first_cluster_of_set(); cl != nullptr;
       cl = cl->next_cluster) {
    if (tile < 0) {
      finalize_chain(cl->cluster_root());
      for (int c = 0; c < cl->num_comps; c++) {
        rvu_params* m = cl->refs->get(-1, c);
        // An inherited entry is the root, already finalised above; the index test keeps it from
        // being done again for each component.
        if (m != nullptr && m->tile_idx == -1 && m->comp_idx == c)
          finalize_chain(m);
      }
    } else if (tile < cl->num_tiles && cl->refs->has_row(tile)) {
      rvu_params* head = cl->refs->get(tile, -1);
      // The tile has no head of its own, so it uses main-header objects and there is nothing to
      // finalise.
      if (head == nullptr || head->tile_idx != tile) continue;
      finalize_chain(head);
      for (int c = 0; c < cl->num_comps; c++) {
        rvu_params* e = cl->refs->get(tile, c);
        if (e != nullptr && e->tile_idx == tile && e->comp_idx == c)
          finalize_chain(e);
      }
    }
  }
}

// True if the tile's own values all match those the main header gives for the same component. A
// tile without a row passes at once, and clusters named in `excluded` are not compared.
bool rvu_params::check_typical_tile(int tile, const char* excluded) {
  for (rvu_params* cl = first_inst->first_cluster_of_set(); cl != nullptr;
       cl = cl->next_cluster) {
    if (cl->num_tiles <= 0 || listed(excluded, cl->name)) continue;
    if (tile < 0 || tile >= cl->num_tiles)
      rv_param_error(
          "Invalid `tile_idx' supplied to `rvu_params::check_typical_tile'.");
    if (!cl->refs->has_row(tile)) continue;
    rvu_params* root = cl->cluster_root();
    rvu_params* head = cl->refs->get(tile, -1);
    if (head != nullptr && head->tile_idx != tile) head = nullptr;
    for (int c = -1; c < cl->num_comps; c++) {
      rvu_params* obj = cl->refs->get(tile, c);
      if (obj == nullptr || obj->tile_idx != tile || obj->comp_idx != c)
        continue;
      rvu_params* main = cl->refs->get(-1, c);
      if (main != nullptr && (main->tile_idx != -1 || main->comp_idx != c))
        main = nullptr;
      for (size_t n = 0; n < obj->attributes.size(); n++) {
        const rv_attr_record* tv = &obj->attributes[n];
        // Resolves inheritance on both sides: an attribute empty in a tile-component object is
        // read from the tile head, and one empty in the main component object from the root. If
        // the tile side gives 5 and the root 5, they match.
        if (tv->num_records == 0 && head != nullptr && head != obj)
          tv = &head->attributes[n];
        if (tv->num_records == 0) continue;
        const rv_attr_record* mv = nullptr;
        if (main != nullptr && main->attributes[n].num_records > 0)
          mv = &main->attributes[n];
        else
          mv = &root->attributes[n];
        if (!same_single_value(*tv, *mv)) return false;
      }
    }
  }
  return true;
}

// Works downwards from this object. A further instance affects itself alone, a component head its
// chain, a tile head also the tile's components, and the main-header root also the tiles.
void rvu_params::delete_unparsed_attribute(const char* attr_name) {
  rv_attr_record* a = find_attribute(attr_name);
  if (a == nullptr)
    rv_param_error(
        "Attempting to delete a non-existent attribute with "
        "\"rvu_params::delete_unparsed_attribute\".");
  delete_unparsed_here(a);
  if (first_inst != this) return;
  for (rvu_params* p = next_inst; p != nullptr; p = p->next_inst)
    p->delete_unparsed_here(p->find_attribute(attr_name));
  if (comp_idx >= 0) return;
  auto clear_chain = [attr_name](rvu_params* p) {
    for (; p != nullptr; p = p->next_inst)
      p->delete_unparsed_here(p->find_attribute(attr_name));
  };
  if (refs == nullptr) return;
  for (int c = 0; c < num_comps; c++) {
    rvu_params* e = refs->get(tile_idx, c);
    if (e != nullptr && e != this && e->tile_idx == tile_idx &&
        e->comp_idx == c)
      clear_chain(e);
  }
  if (tile_idx >= 0) return;
  for (int t : refs->tiles_with_rows()) {
    rvu_params* h = refs->get(t, -1);
    if (h != nullptr && h->tile_idx == t && h->comp_idx == -1) {
      // The recursion covers the tile's chain and components, and stops there because tile_idx is
      // not negative.
      h->delete_unparsed_attribute(attr_name);
    }
  }
}

}  // namespace rvu_core
