// Code-stream parameters.
//
// All coding parameters of a code-stream live in one parameter set: a list of
// clusters, one per kind of marker segment.  A cluster is a family of objects
// of one class derived from rvu_params: a root for the main header (all tiles,
// all components) and, where the class allows it, objects specific to a tile,
// a component, a tile-component, and further instances at one position.
// Every object holds named attributes; an attribute is a table of records,
// each a row of typed fields described by a pattern string:
//
//   I integer, B boolean, F float, C custom integer (class-specific text),
//   (NAME=v,...) enumeration, [NAME=bits|...] flag word.
//
// Reading an attribute of a specific object falls back to less specific
// objects: the object, the tile head, the main-header component object, the
// cluster root.  Errors are engine errors (rvu_error, thrown as int 1);
// allocation failures travel as std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpeg2000/common/rvu_messaging.h"

namespace rvu_core {
class rvu_output;
class rvu_params;
}  // namespace rvu_core

namespace rv_core_local {

// Attribute flags.
constexpr int RV_ATTR_REPEATS = 1;            // more than one record allowed
constexpr int RV_ATTR_EXTENDS = 2;            // reads past the end give the last
constexpr int RV_ATTR_NOT_PER_COMPONENT = 4;  // never set in a component object

// One field of one record.
struct rv_field_value {
  union {
    int ival;
    float fval;
  };
  bool is_set = false;
  rv_field_value() : ival(0) {}
};

// One attribute of one object.
struct rv_attr_record {
  const char* name;
  const char* description;
  int flags;
  const char* pattern;
  int num_fields = 0;
  int num_records = 0;
  int max_records = 1;
  bool derived = false;
  bool parsed = false;
  // Pattern position of each field's descriptor.
  std::vector<const char*> field_patterns;
  // Record-major values, max_records x num_fields entries.
  std::vector<rv_field_value> values;

  rv_field_value& at(int rec, int fld) { return values[rec * num_fields + fld]; }
  const rv_field_value& at(int rec, int fld) const {
    return values[rec * num_fields + fld];
  }
};

// The position table of a cluster: (num_tiles + 1) x (num_comps + 1) entries,
// row 0 for "all tiles", column 0 for "all components".  Rows of tiles are
// created only when a tile is first specialised; a tile without a row of its
// own reads the main-header row, which is exactly what its entries would hold.
class rv_param_table {
 public:
  rv_param_table(int num_tiles, int num_comps, rvu_core::rvu_params* fill);
  rv_param_table(const rv_param_table&) = delete;
  rv_param_table& operator=(const rv_param_table&) = delete;

  int num_tiles() const { return tiles; }
  int num_comps() const { return comps; }
  // Entry of (t, c); t and c from -1.  The caller checks the ranges.
  rvu_core::rvu_params* get(int t, int c) const {
    const auto& row = rows[t + 1];
    return (row ? row.get() : rows[0].get())[c + 1];
  }
  // Stores an entry, creating the tile's row first when needed.
  void set(int t, int c, rvu_core::rvu_params* obj);
  bool has_row(int t) const { return rows[t + 1] != nullptr; }
  // Tiles that have rows of their own, in increasing order (a copy: the
  // caller may add rows while walking it).
  std::vector<int> tiles_with_rows() const { return row_tiles; }
  // Replaces every entry equal to `obj` by null.
  void clear_refs_to(const rvu_core::rvu_params* obj);

 private:
  int tiles, comps;
  std::vector<std::unique_ptr<rvu_core::rvu_params*[]>> rows;
  // The tiles whose rows exist, sorted, so that walking them costs the rows
  // there are, not the tiles of the image.
  std::vector<int> row_tiles;
};

}  // namespace rv_core_local

namespace rvu_core {

class rvu_params {
 public:
  // The derived class registers its attributes (add_attribute) and the
  // clusters it follows (depend_on) in its constructor.
  rvu_params(const char* cluster_name, bool allow_tiles, bool allow_comps,
             bool multi_instance, bool force_comps = false,
             bool indexed_instances = false);
  rvu_params(const rvu_params&) = delete;
  rvu_params& operator=(const rvu_params&) = delete;

  // ---- Class-specific operations ------------------------------------------
  // A new, unlinked object of the same class (null: never specialised).
  virtual rvu_params* create_like() { return nullptr; }
  // Destroys the object; a cluster root destroys its cluster, the first
  // cluster the whole set.
  virtual ~rvu_params();
  virtual void copy_transformed(rvu_params* source, int skip_components,
                                int discard_levels, bool transpose, bool vflip,
                                bool hflip) {
    (void)source, (void)skip_components, (void)discard_levels;
    (void)transpose, (void)vflip, (void)hflip;
  }
  // Writes (or, with a null output, measures) the object's marker segment;
  // returns the bytes, 0 when there is nothing to write.
  virtual int write_marker(rvu_output* out, rvu_params* last_marked,
                           int tpart_idx) {
    (void)out, (void)last_marked, (void)tpart_idx;
    return 0;
  }
  // Whether a segment belongs to this class; yields the component or
  // instance index it is for (-1 for none).
  virtual bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                            int& c_idx) {
    (void)code, (void)num_bytes, (void)bytes;
    c_idx = -1;
    return true;
  }
  // Reads a segment into this object; false when it belongs to another.
  virtual bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                           int tpart_idx) {
    (void)code, (void)num_bytes, (void)bytes, (void)tpart_idx;
    return false;
  }
  virtual void reset_state() {}
  // Text form of a C field; returns the characters consumed.
  virtual int parse_field(const char* text, const char* name, int field_idx,
                          int& value) {
    (void)text, (void)name, (void)field_idx, (void)value;
    return 0;
  }
  // Writes the text form of a C field.
  virtual void print_field(rvu_message& out, const char* name, int field_idx,
                           int value) {
    (void)out, (void)name, (void)field_idx, (void)value;
  }
  // Derives missing values and checks the object.
  virtual void finalize(bool after_reading) { (void)after_reading; }

  // ---- Construction and linking -------------------------------------------
  // Places this object into the parameter set of `existing` for the given
  // tile and component (-1 for all), with the cluster's dimensions.
  void link(rvu_params* existing, int tile_idx, int comp_idx, int num_tiles,
            int num_comps);
  // Appends a new instance at this position; null where the class allows
  // no further instance here.
  rvu_params* add_instance();

  // ---- Look-ups -----------------------------------------------------------
  rvu_params* find_cluster(const char* cluster_name) const;
  rvu_params* cluster_at(int n) const;
  // The object for a position and instance, inherited where nothing is made
  // for it; with read_only false the missing specialisation is created.
  rvu_params* locate(int tile_idx, int comp_idx, int inst_idx,
                     bool read_only = true);
  // The object made exactly for the position and instance, or null.
  rvu_params* locate_exact(int tile_idx, int comp_idx, int inst_idx) const;
  bool has_changes() const;

  const char* identify_cluster() const { return name; }
  int get_tile() const { return tile_idx; }
  int get_comp() const { return comp_idx; }
  int get_instance() const { return inst_idx; }
  int get_num_tiles() const { return num_tiles; }
  int get_num_comps() const { return num_comps; }
  bool is_empty() const { return empty; }
  bool is_marked() const { return marked; }
  bool is_changed() const { return changed; }
  rvu_params* next_instance() const { return next_inst; }
  rvu_params* next_cluster_root() const { return next_cluster; }

  // ---- Attribute access ---------------------------------------------------
  bool get_int(const char* name, int record_idx, int field_idx, int& value,
               bool allow_inherit = true, bool allow_extend = true,
               bool allow_derived = true);
  bool get_bool(const char* name, int record_idx, int field_idx, bool& value,
                bool allow_inherit = true, bool allow_extend = true,
                bool allow_derived = true);
  bool get_float(const char* name, int record_idx, int field_idx, float& value,
                 bool allow_inherit = true, bool allow_extend = true,
                 bool allow_derived = true);
  void set_int(const char* name, int record_idx, int field_idx, int value);
  void set_bool(const char* name, int record_idx, int field_idx, bool value);
  void set_float(const char* name, int record_idx, int field_idx, double value);
  void set_derived(const char* name);
  // Records the attribute holds in this object (no inheritance).
  int num_records(const char* name);

  static bool compare_int(rvu_params* obj, const char* name, int record_idx,
                          int field_idx, int value);
  static bool compare_bool(rvu_params* obj, const char* name, int record_idx,
                           int field_idx, bool value);
  static bool compare_float(rvu_params* obj, const char* name, int record_idx,
                            int field_idx, float value);

  void print_attributes(rvu_message& out, bool skip_derived = false);
  void print_all_attributes(rvu_message& out, int first_tile, int last_tile,
                            bool skip_derived = false);

  // ---- Operations on the whole parameter set ------------------------------
  // Offers a marker segment to the clusters and reads it into the right
  // object; false when no cluster takes it or the owner declines it.
  bool take_marker_segment(int code, int num_bytes, const uint8_t* bytes,
                           int tile_idx, int tpart_idx);
  // Writes (or measures) the segments of the main header (tile -1) or one
  // tile; returns the total bytes.
  int write_marker_segments(rvu_output* out, int tile_idx, int tpart_idx);
  // Finalises the objects of the main header (tile -1) or of one tile.
  void finalize_all(int tile_idx, bool after_reading);
  // True when the tile can use the main-header parameters; `excluded` lists
  // cluster names (separated by ':') to leave out.
  bool check_typical_tile(int tile_idx, const char* excluded = nullptr);
  // Removes the values of an attribute that did not come from a textual
  // specification, here and (from an instance head) below.
  void delete_unparsed_attribute(const char* name);

 protected:
  void add_attribute(const char* name, const char* description,
                     const char* pattern, int flags = 0);
  int depend_on(const char* cluster_name);
  // Lets a segment of this object be compared again as unwritten.
  void clear_marked() { marked = false; }

  // Errors of the class-specific readers end here.
  rv_core_local::rv_attr_record* find_attribute(const char* name);

 private:
  rvu_params* cluster_root() const { return refs->get(-1, -1); }
  rvu_params* first_cluster_of_set() const;
  rvu_params* new_specialisation(int tile, int comp, int inst);
  void note_change();
  template <typename T>
  bool get_field(const char* name, int record_idx, int field_idx, T& value,
                 bool allow_inherit, bool allow_extend, bool allow_derived,
                 int access);
  void set_field(const char* name, int record_idx, int field_idx,
                 rv_core_local::rv_field_value value, int access);
  void print_objects_of_cluster(rvu_message& out, int first_tile,
                                int last_tile, bool skip_derived);
  void print_chain(rvu_message& out, bool skip_derived);
  void delete_unparsed_here(rv_core_local::rv_attr_record* attr);
  void destroy_cluster_objects();

  const char* name;
  int tile_idx = -1;
  int comp_idx = -1;
  int inst_idx = 0;
  int num_tiles = 0;
  int num_comps = 0;
  bool empty = true;
  bool marked = false;
  bool allow_tiles, allow_comps, multi_instance, force_comps,
      indexed_instances;
  rvu_params* first_cluster;
  rvu_params* next_cluster = nullptr;
  rv_core_local::rv_param_table* refs = nullptr;
  bool owns_refs = false;
  rvu_params* first_inst;
  rvu_params* next_inst = nullptr;
  std::vector<rv_core_local::rv_attr_record> attributes;
  bool changed = false;
  const char* depends_on[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

}  // namespace rvu_core

namespace rv_core_local {

// Reads a big-endian IEEE 754 value and advances the cursor by 4 (8); when
// fewer bytes remain the cursor itself is thrown (const unsigned char*),
// unchanged, for the reading class to report a malformed segment.
float rv_read_float(const uint8_t*& cursor, const uint8_t* end);
double rv_read_double(const uint8_t*& cursor, const uint8_t* end);

// Bounded big-endian field reader of the marker readers: the next n bytes
// (1 to 4) as an unsigned value; throws the cursor (const unsigned char*)
// when fewer than n bytes remain before the end.
inline uint32_t rv_read_big(int n, const uint8_t* end, const uint8_t*& cursor) {
  if (end - cursor < n) throw static_cast<const unsigned char*>(cursor);
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | cursor[i];
  cursor += n;
  return v;
}

// k when n = 2^k (k from 0 to 30), else -1.
int rv_exact_log2(int n);
// Least common multiple of two positive integers.  64-bit, so callers can
// check that it fits where they store it.
int64_t rv_lcm(int64_t a, int64_t b);

}  // namespace rv_core_local
