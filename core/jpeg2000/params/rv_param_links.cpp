// Parameter objects: construction, linking into a set, position look-ups and
// destruction.
#include <algorithm>
#include <cstring>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_params.h"

namespace rv_core_local {

using rvu_core::rvu_params;

// Row 0 belongs to the main header and row t + 1 to tile t; column 0 is for no particular
// component and column c + 1 for component c. Row 0 alone is built here, with `fill` in each
// column. A tile's row stays null until `set` first writes to it.
rv_param_table::rv_param_table(int num_tiles, int num_comps, rvu_params* fill)
    : tiles(num_tiles), comps(num_comps) {
  rows.resize(size_t(num_tiles) + 1);
  rows[0].reset(new rvu_params*[size_t(num_comps) + 1]);
  for (int c = 0; c <= num_comps; c++) rows[0][c] = fill;
}

// A tile's first write copies row 0, so its other columns keep naming the main-header objects.
// With comps = 3, set(2, 0, obj) builds rows[3] with four entries, then replaces entry 1. Later
// changes to row 0 do not reach a copied row, which is why `locate` updates such rows itself.
void rv_param_table::set(int t, int c, rvu_params* obj) {
  auto& row = rows[t + 1];
  if (!row) {
    std::unique_ptr<rvu_params*[]> fresh(new rvu_params*[size_t(comps) + 1]);
    std::memcpy(fresh.get(), rows[0].get(), sizeof(rvu_params*) * (comps + 1));
    if (t >= 0)  // tiles mostly gain their rows in increasing order
      row_tiles.insert(std::upper_bound(row_tiles.begin(), row_tiles.end(), t), t);
    // Installed after the sorted insert: if that insert throws, `fresh` frees the copy and the row
    // stays null.
    row = std::move(fresh);
  }
  row[c + 1] = obj;
}

// Matching entries become null instead of going back to a broader object, so readers of the table
// have to test for null.
void rv_param_table::clear_refs_to(const rvu_params* obj) {
  for (auto& row : rows) {
    if (!row) continue;
    for (int c = 0; c <= comps; c++)
      if (row[c] == obj) row[c] = nullptr;
  }
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Two null names match; a null and a non-null name do not, and strcmp is not reached with a null.
bool same_name(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

}  // namespace

rvu_params::rvu_params(const char* cluster_name, bool allow_tiles,
                       bool allow_comps, bool multi_instance,
                       bool force_comps, bool indexed_instances)
    : name(cluster_name),
      allow_tiles(allow_tiles),
      allow_comps(allow_comps),
      multi_instance(multi_instance),
      force_comps(force_comps),
      indexed_instances(indexed_instances),
      first_cluster(this),
      first_inst(this) {
  // Until it is linked, an object is a cluster by itself, with a one-entry table pointing back at
  // it. `link` and `new_specialisation` delete this table when they supply the cluster's own.
  refs = new rv_param_table(0, 0, this);
  owns_refs = true;
}

// The head of the cluster list is kept on cluster roots alone, since `link` and
// `new_specialisation` clear first_cluster on other objects; hence the detour through the root.
rvu_params* rvu_params::first_cluster_of_set() const {
  rvu_params* root = cluster_root();
  return root != nullptr ? root->first_cluster : nullptr;
}

// The pointer is stored, not the text, so the string must outlive the object. A pointer already
// held gives its existing slot. With all four slots taken, a new name is not recorded and 4 comes
// back.
int rvu_params::depend_on(const char* cluster_name) {
  int n = 0;
  for (; n < 4 && depends_on[n] != nullptr; n++)
    if (depends_on[n] == cluster_name) return n;
  if (n < 4) depends_on[n] = cluster_name;
  return n;
}

// Searches the set for a cluster of this name. If an object already sits at exactly (tile, comp),
// this one joins the end of its instance chain; otherwise it takes that table position. If no
// cluster matches, it starts one, and its new table names it throughout the main row.
void rvu_params::link(rvu_params* existing, int tile, int comp, int ntiles,
                      int ncomps) {
  // Cleared before the search, so that an unlinked object passed as its own `existing` finds no
  // list through itself and goes on to start a new set.
  first_cluster = nullptr;
  tile_idx = tile;
  comp_idx = comp;
  num_tiles = ntiles;
  num_comps = ncomps;
  // An index of -1 means no particular tile or component and is accepted even when the matching
  // count is 0.
  if ((ntiles > 0 && !allow_tiles) || (ncomps > 0 && !allow_comps) ||
      ntiles < 0 || ncomps < 0 || tile < -1 || tile >= ntiles || comp < -1 ||
      comp >= ncomps)
    rv_param_error(
        "Illegal tile or component indices supplied to `rvu_params::link'.  "
        "Probably attempting to specialize a parameter object to a specific "
        "tile or component, where the parameter class in questions does not "
        "support tile or component diversity.");

  rvu_params* first = existing->first_inst->first_cluster_of_set();
  rvu_params* last = nullptr;
  for (rvu_params* cl = first; cl != nullptr; cl = cl->next_cluster) {
    last = cl;
    if (!same_name(cl->name, name)) continue;
    // The table was sized by the cluster's first object, so its indices hold only for the same
    // counts.
    if (cl->num_tiles != ntiles || cl->num_comps != ncomps)
      rv_param_error(
          "Call to `rvu_params::link' specifies a different number of tiles "
          "or components to the number with which the first parameter object "
          "of the same class was linked.");
    rv_param_table* table = cl->refs;
    // The entry may be inherited from a broader object, such as the root, so its own indices are
    // compared to tell a real occupant from an inherited one.
    rvu_params* occupant = table->get(tile, comp);
    if (occupant != nullptr && occupant != this &&
        occupant->tile_idx == tile && occupant->comp_idx == comp) {
      if (!multi_instance)
        rv_param_error(
            "Call to `rvu_params::link' specifies the same cluster name, tile "
            "and component indices as an existing linked object, which does "
            "not support multiple instances.");
      rvu_params* tail = occupant;
      while (tail->next_inst != nullptr) tail = tail->next_inst;
      if (owns_refs) delete refs;
      owns_refs = false;
      refs = table;
      first_inst = occupant;
      inst_idx = tail->inst_idx + 1;
      tail->next_inst = this;
      return;
    }
    table->set(tile, comp, this);
    if (owns_refs) delete refs;
    owns_refs = false;
    refs = table;
    first_inst = this;
    return;
  }

  // A new cluster, appended to the set (or the first of a new set).
  auto* table = new rv_param_table(ntiles, ncomps, this);
  // The old table goes after the new one has been built, so a failed allocation leaves refs
  // pointing at a live table.
  if (owns_refs) delete refs;
  refs = table;
  owns_refs = true;
  first_inst = this;
  if (last == nullptr) {
    first_cluster = this;
  } else {
    first_cluster = first;
    last->next_cluster = this;
  }
}

// May be called on any chain member, as it walks to the tail first: a chain 0, 1, 2 gains instance
// 3. An object that spans several components is refused, and so is one that spans several tiles
// unless instances are indexed.
rvu_params* rvu_params::add_instance() {
  if (!multi_instance) return nullptr;
  if (comp_idx < 0 && num_comps > 0) return nullptr;
  if (tile_idx < 0 && num_tiles > 0 && !indexed_instances) return nullptr;
  rvu_params* tail = this;
  while (tail->next_inst != nullptr) tail = tail->next_inst;
  rvu_params* obj =
      new_specialisation(tile_idx, comp_idx, tail->inst_idx + 1);
  if (obj == nullptr) return nullptr;
  // Replaces the self-reference set by `new_specialisation`; the destructor takes an object whose
  // first_inst is itself for a chain head.
  obj->first_inst = first_inst;
  std::memcpy(obj->depends_on, depends_on, sizeof(depends_on));
  tail->next_inst = obj;
  return obj;
}

// An unplaced object of this class with the cluster's table and dimensions.
rvu_params* rvu_params::new_specialisation(int tile, int comp, int inst) {
  rvu_params* obj = create_like();
  if (obj == nullptr) return nullptr;
  // The new object borrows the cluster's table. If it kept owns_refs, its destructor would tear
  // down the whole cluster. The caller must place it in the table or in a chain, as nothing else
  // refers to it yet.
  if (obj->owns_refs) delete obj->refs;
  obj->owns_refs = false;
  obj->refs = refs;
  obj->first_cluster = nullptr;
  obj->tile_idx = tile;
  obj->comp_idx = comp;
  obj->inst_idx = inst;
  obj->num_tiles = num_tiles;
  obj->num_comps = num_comps;
  obj->first_inst = obj;
  return obj;
}

rvu_params* rvu_params::find_cluster(const char* cluster_name) const {
  rvu_params* cl = first_inst->first_cluster_of_set();
  if (cluster_name == nullptr) return cl;
  for (; cl != nullptr; cl = cl->next_cluster)
    if (same_name(cl->name, cluster_name)) return cl;
  return nullptr;
}

// The final test on n also turns a negative n into null, since the loop then does not run.
rvu_params* rvu_params::cluster_at(int n) const {
  rvu_params* cl = first_inst->first_cluster_of_set();
  for (; cl != nullptr && n > 0; n--) cl = cl->next_cluster;
  return n == 0 ? cl : nullptr;
}

bool rvu_params::has_changes() const {
  rvu_params* first = first_inst->first_cluster_of_set();
  return first != nullptr && first->changed;
}

// Unlike `locate`, this accepts no inherited object and creates nothing.
rvu_params* rvu_params::locate_exact(int t, int c, int i) const {
  if (t < -1 || c < -1 || t >= num_tiles || c >= num_comps) return nullptr;
  rvu_params* p = refs->get(t, c);
  if (p == nullptr || p->tile_idx != t || p->comp_idx != c) return nullptr;
  for (; p != nullptr; p = p->next_inst)
    if (p->inst_idx == i) return p;
  return nullptr;
}

// With read_only, the result may be an inherited object. Otherwise a missing specialisation is
// created, along with those needed to keep inheritance unambiguous, and then the instance is
// looked up in the chain.
rvu_params* rvu_params::locate(int t, int c, int i, bool read_only) {
  if (t < -1 || c < -1 || t >= num_tiles || c >= num_comps || i < 0)
    return nullptr;
  rvu_params* p = refs->get(t, c);
  if (p == nullptr) return nullptr;
  if (!read_only && (p->tile_idx != t || p->comp_idx != c)) {
    // A new specialisation starts at instance 0, so another number can be met only where instances
    // are indexed.
    if (i != 0 && !indexed_instances) return nullptr;
    rvu_params* root = cluster_root();
    refs->set(t, c, p);  // make the tile's row first: no allocation after
    rvu_params* obj = new_specialisation(t, c, 0);
    if (obj == nullptr) return nullptr;
    // Must come before the nested calls below: they read this entry, and would create the same
    // object again if it still showed the inherited one.
    refs->set(t, c, obj);
    // Rule kept by these branches: a tile-component object has a tile head, and where a tile head
    // meets a main-header component object, a tile-component object exists. No position then has
    // two rival parents.
    if (c == -1 && t >= 0) {
      // A tile head: the tile's components now inherit from it, and those
      // with a main-header component object get tile-component objects.
      for (int k = 0; k < num_comps; k++) {
        rvu_params* e = refs->get(t, k);
        if (e == root)
          refs->set(t, k, obj);
        else if (e != nullptr && e->tile_idx == -1 && e->comp_idx == k)
          locate(t, k, 0, false);
      }
    } else if (t == -1 && c >= 0) {
      // A main-header component object: tiles without a row of their own
      // follow the main row already.
      for (int k : refs->tiles_with_rows()) {
        rvu_params* e = refs->get(k, c);
        if (e == root)
          refs->set(k, c, obj);
        else if (e != nullptr && e->tile_idx == k && e->comp_idx == -1)
          locate(k, c, 0, false);
      }
    } else if (t >= 0 && c >= 0) {
      if (refs->get(t, -1) == root) locate(t, -1, 0, false);
    }
    // Clusters that follow this one get the same specialisation.
    for (rvu_params* cl = first_cluster_of_set(); cl != nullptr;
         cl = cl->next_cluster) {
      bool follows = false;
      for (int n = 0; n < 4 && cl->depends_on[n] != nullptr; n++)
        if (same_name(cl->depends_on[n], name)) follows = true;
      if (!follows) continue;
      cl->locate(t, c, 0, false);
      // This cluster cannot vary by component but the dependent one can, so each of its components
      // is specialised for the tile.
      if (t >= 0 && cl->allow_comps && !allow_comps)
        for (int k = 0; k < cl->num_comps; k++) cl->locate(t, k, 0, false);
    }
    p = obj;
  }

  // Walk the instance chain.
  for (;;) {
    if (p->inst_idx == i) return p;
    // The chain is in rising inst_idx order but may have gaps. For 0, 2, 5 and i = 3, the walk
    // stops at 2, and a writable call inserts 3 between 2 and 5.
    if (p->next_inst != nullptr && p->next_inst->inst_idx <= i) {
      p = p->next_inst;
      continue;
    }
    if (!indexed_instances) return nullptr;
    if (!read_only) {
      rvu_params* obj = new_specialisation(p->tile_idx, p->comp_idx, i);
      if (obj == nullptr) return nullptr;
      obj->first_inst = p->first_inst;
      std::memcpy(obj->depends_on, depends_on, sizeof(depends_on));
      obj->next_inst = p->next_inst;
      p->next_inst = obj;
      return obj;
    }
    // A read that misses in a tile's chain starts again at the main-header root; a miss there ends
    // the search.
    if (p->tile_idx >= 0) {
      p = cluster_root();
      if (p == nullptr) return nullptr;
      continue;
    }
    return nullptr;
  }
}

// Destroys every object of the cluster other than the root itself, without
// allocating (it runs in destructors).  Tile rows go first, each with its
// tile head last, then the main-header component objects: every entry still
// examined points at a live object.
void rvu_params::destroy_cluster_objects() {
  const int ntiles = refs->num_tiles();
  const int ncomps = refs->num_comps();
  auto destroy_exact = [this](int t, int c) {
    rvu_params* e = refs->get(t, c);
    if (e != nullptr && e != this && e->tile_idx == t && e->comp_idx == c) {
      // With refs null, the destructor stops after freeing the object's instances and does not
      // edit the table being walked.
      e->refs = nullptr;  // the table goes with the root
      delete e;
    }
  };
  for (int t = 0; t < ntiles; t++) {
    if (!refs->has_row(t)) continue;
    for (int c = ncomps - 1; c >= -1; c--) destroy_exact(t, c);
  }
  for (int c = 0; c < ncomps; c++) destroy_exact(-1, c);
}

// What goes depends on the role: a further instance goes alone, a head takes its chain, a root
// takes its cluster, and the root that heads the list takes the whole set.
rvu_params::~rvu_params() {
  if (first_inst != this) {
    // A further instance: leave the chain, unless its head is going too.
    if (first_inst != nullptr) {
      rvu_params* prev = first_inst;
      while (prev != nullptr && prev->next_inst != this) prev = prev->next_inst;
      if (prev != nullptr) prev->next_inst = next_inst;
    }
    return;
  }
  while (next_inst != nullptr) {
    rvu_params* q = next_inst;
    next_inst = q->next_inst;
    // Tells the instance's destructor not to search the chain, which this loop is already taking
    // apart.
    q->first_inst = nullptr;
    delete q;
  }
  if (refs == nullptr) return;  // torn down with its cluster

  if (owns_refs) {
    destroy_cluster_objects();
    delete refs;
    refs = nullptr;
    if (first_cluster == this) {
      rvu_params* q = next_cluster;
      while (q != nullptr) {
        // Read before the delete, as q's memory is gone afterwards.
        rvu_params* n = q->next_cluster;
        q->first_cluster = nullptr;  // no unlinking from the dying list
        delete q;
        q = n;
      }
    } else if (first_cluster != nullptr) {
      rvu_params* prev = first_cluster;
      while (prev != nullptr && prev->next_cluster != this)
        prev = prev->next_cluster;
      if (prev != nullptr) prev->next_cluster = next_cluster;
    }
    return;
  }

  // A specialised head: a tile head takes the tile's component objects with
  // it; nothing may keep pointing at it.
  if (comp_idx == -1 && tile_idx >= 0 && refs->has_row(tile_idx)) {
    // Each deleted component object clears its own table entries in its destructor, so the loop
    // meets no dangling pointer.
    for (int k = 0; k < num_comps; k++) {
      rvu_params* e = refs->get(tile_idx, k);
      if (e != nullptr && e != this && e->tile_idx == tile_idx &&
          e->comp_idx == k)
        delete e;
    }
  }
  refs->clear_refs_to(this);
}

}  // namespace rvu_core
