// Parameter attributes: registration, pattern strings, typed reads and writes
// with their fallback, and the text form of attributes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Stores typed attributes as records of fields and lets objects for tiles and components fall back
// on more general ones. add_attribute must register a name before any other call uses it; its
// pattern string gives each field a kind, against which reads and writes are checked. Typed
// getters and setters all pass through get_field and set_field, the first searching this object
// and then its parents, the second storing here and flagging the change. Printing turns stored
// records back into text through the same patterns, and a few byte and integer helpers serve the
// marker readers.
enum field_kind { K_INT, K_BOOL, K_FLOAT, K_CUSTOM, K_ENUM, K_FLAGS };

// Looks at one character only and treats everything unknown as a flag word; add_attribute has
// already refused patterns for which that would be wrong.
field_kind kind_of(const char* pat) {
  switch (*pat) {
    case 'I': return K_INT;
    case 'B': return K_BOOL;
    case 'F': return K_FLOAT;
    case 'C': return K_CUSTOM;
    case '(': return K_ENUM;
    default: return K_FLAGS;  // '['
  }
}

// Custom, enumerated and flag fields have no access kind of their own: they are read and written
// as integers.
enum access_kind { A_INT, A_BOOL, A_FLOAT };

// Tails of the attribute messages.
void tail_quoted(rvu_message& e, const char* name) {  // , "name"!
  e << ", \"" << name << "\"!";
}
void tail_name(rvu_message& e, const char* name) {  //  "name".
  e << " \"" << name << "\".";
}
void tail_field(rvu_message& e, const char* name, int field_idx) {
  tail_name(e, name);
  e << "\nThe field index is " << field_idx << ".";
}

// `tail' picks the ending: 1 quotes the name, 2 ends with it, and other values add the field
// index. The message object sits in an inner block so that it is destroyed, and thereby completed,
// before rv_error_ended leaves the function.
[[noreturn]] void attr_error(const char* text, const char* name, int tail,
                             int field_idx = 0) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
    if (tail == 1)
      tail_quoted(e, name);
    else if (tail == 2)
      tail_name(e, name);
    else
      tail_field(e, name, field_idx);
  }
  rv_error_ended();
}

// A `limit' of 0 leaves out the wording about length.
[[noreturn]] void translator_error(const char* text, int limit,
                                   const char* at) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
    if (limit > 0) e << limit << " characters in length! Problem encountered at";
    e << ": \"" << at << "\".";
  }
  rv_error_ended();
}

// One name=value pair of a bracketed descriptor, as used to check integers on writing and to name
// them on printing.
struct translator {
  std::string name;
  int value;
};

// The translators of an enumeration or flag-word descriptor, `pat` at its
// opening bracket.
std::vector<translator> parse_translators(const char* pat) {
  const char delim = (*pat == '(') ? ',' : '|';
  std::vector<translator> out;
  const char* p = pat + 1;
  for (;;) {
    const char* start = p;
    // A name cut short by a delimiter, a bracket or the end of the string is an error, so the scan
    // cannot run past the terminator.
    while (*p != '=') {
      if (*p == delim || *p == '\0' || *p == ')' || *p == ']')
        translator_error(
            "String translators in code-stream attribute specifications must "
            "contain an '=' sign! Problem encountered at",
            0, start);
      p++;
    }
    if (p - start >= 80)
      translator_error(
          "String translators in code-stream attribute specifications may not "
          "exceed ",
          79, start);
    translator t;
    t.name.assign(start, p);
    p++;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // Refuses a value without digits as well as one followed by anything but a delimiter or
    // closing bracket. In (A=0,B=1) the number 0 must be followed directly by the comma.
    if (end == p || (*end != delim && *end != ')' && *end != ']'))
      translator_error(
          "String translators in code-stream attribute specifications must be "
          "identified with integers and correctly delimited! Problem "
          "encountered at",
          0, start);
    t.value = static_cast<int>(v);
    out.push_back(std::move(t));
    p = end;
    // Anything but the delimiter is a closing bracket at this point, which ends the list.
    if (*p != delim) break;
    p++;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration

void rvu_params::add_attribute(const char* attr_name, const char* description,
                               const char* pattern, int flags) {
  // Name and pattern are kept as pointers, also for the single fields, so the strings must outlive
  // the object; string literals do.
  rv_attr_record rec;
  rec.name = attr_name;
  rec.description = description;
  rec.flags = flags;
  rec.pattern = pattern;
  bool bad = false;
  for (const char* p = pattern; !bad && *p != '\0'; p++) {
    // Each field is remembered by where its descriptor begins: IB(X=0,Y=1) yields three, pointing
    // at I, B and the opening bracket.
    rec.field_patterns.push_back(p);
    if (*p == '(' || *p == '[') {
      const char close = (*p == '(') ? ')' : ']';
      while (*p != '\0' && *p != close) p++;
      // An unclosed bracket leaves p on the terminator and the loop then steps beyond it, which is
      // why the loop condition tests `bad' before reading *p.
      if (*p == '\0') bad = true;
    } else if (*p != 'I' && *p != 'B' && *p != 'F' && *p != 'C') {
      bad = true;
    }
  }
  if (bad || rec.field_patterns.empty()) {
    // A fault of the class definition.
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Illegal code-stream attribute pattern string, \"" << pattern
        << "\", registered for the attribute \"" << attr_name << "\".";
    }
    rv_error_ended();
  }
  rec.num_fields = static_cast<int>(rec.field_patterns.size());
  rec.values.resize(rec.num_fields);
  attributes.push_back(std::move(rec));
}

rv_attr_record* rvu_params::find_attribute(const char* attr_name) {
  // Compares addresses first, which is enough when the caller passes the very literal used at
  // registration; the text comparison is the slower second try.
  for (auto& a : attributes)
    if (a.name == attr_name) return &a;
  for (auto& a : attributes)
    if (std::strcmp(a.name, attr_name) == 0) return &a;
  return nullptr;
}

// Marks the attribute as a whole, not single records. Reads that exclude derived values then treat
// it as absent here and go on to inheritance.
void rvu_params::set_derived(const char* attr_name) {
  rv_attr_record* a = find_attribute(attr_name);
  if (a == nullptr) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Invalid attribute name" << ", \"" << attr_name << "\", "
        << "supplied to the `rvu_params::set_derived' function.";
    }
    rv_error_ended();
  }
  a->derived = true;
}

// Counts the records of this object alone; nothing inherited is included.
int rvu_params::num_records(const char* attr_name) {
  rv_attr_record* a = find_attribute(attr_name);
  if (a == nullptr)
    attr_error(
        "Attempt to access a code-stream attribute using the invalid name",
        attr_name, 1);
  return a->num_records;
}

// ---------------------------------------------------------------------------
// Reads

template <typename T>
bool rvu_params::get_field(const char* attr_name, int record_idx,
                           int field_idx, T& value, bool allow_inherit,
                           bool allow_extend, bool allow_derived, int access) {
  rv_attr_record* a = find_attribute(attr_name);
  if (a == nullptr)
    attr_error(
        "Attempt to access a code-stream attribute using the invalid name",
        attr_name, 1);
  if (field_idx < 0 || field_idx >= a->num_fields)
    attr_error(
        "Attempt to access a code-stream attribute, with an invalid field "
        "index!\nThe attribute name is",
        attr_name, 3, field_idx);
  const field_kind k = kind_of(a->field_patterns[field_idx]);
  // Integer access is the widest: it fits every kind but float, so booleans, enumerations and flag
  // words can be read as plain numbers.
  if (access == A_INT && k == K_FLOAT)
    attr_error(
        "Attempting to access a floating point code-stream attribute field "
        "with the integer access method!\nThe attribute name is",
        attr_name, 2);
  if (access == A_BOOL && k != K_BOOL)
    attr_error(
        "Attempting to access a non-boolean code-stream attribute field with "
        "the boolean access method!\nThe attribute name is",
        attr_name, 2);
  if (access == A_FLOAT && k != K_FLOAT)
    attr_error(
        "Attempting to access an integer code-stream parameter attribute "
        "field with the floating point access method!\nThe attribute name is",
        attr_name, 2);

  // Once this object has records that qualify, the search ends here. A missing record or unset
  // field then returns false and is not looked up in a parent, so records of two objects do not
  // mix.
  if (a->num_records > 0 && (allow_derived || !a->derived)) {
    int rec = record_idx;
    // With two records stored, a request for record 7 is answered by record 1 if the attribute
    // extends.
    if (rec >= a->num_records && allow_extend && (a->flags & RV_ATTR_EXTENDS))
      rec = a->num_records - 1;
    if (rec < 0 || rec >= a->num_records) return false;
    const rv_field_value& f = a->at(rec, field_idx);
    if (!f.is_set) return false;
    if (access == A_FLOAT)
      value = static_cast<T>(f.fval);
    else if (access == A_BOOL)
      value = static_cast<T>(f.ival != 0);
    else
      value = static_cast<T>(f.ival);
    return true;
  }
  if (!allow_inherit) return false;
  if (inst_idx != 0 && !indexed_instances) return false;
  // Order of precedence: tile-component, tile, component in the main header, main header. The
  // tile's object is asked without inheritance, as it would otherwise reach the main defaults
  // before the component's own main settings had their turn.
  if (comp_idx >= 0) {
    rvu_params* head = locate(tile_idx, -1, 0, true);
    // The lookup can hand back an object of another tile or this one itself; neither may answer as
    // the tile's default.
    if (head != nullptr && head->tile_idx == tile_idx && head != this &&
        head->get_field(attr_name, record_idx, field_idx, value, false,
                        allow_extend, allow_derived, access))
      return true;
  }
  if (tile_idx >= 0) {
    // Asked with inheritance on, so a component's main object passes the question on to the main
    // defaults. The test against `this' prevents endless recursion.
    rvu_params* main = locate(-1, comp_idx, inst_idx, true);
    if (main != nullptr && main != this &&
        main->get_field(attr_name, record_idx, field_idx, value, true,
                        allow_extend, allow_derived, access))
      return true;
  }
  return false;
}

bool rvu_params::get_int(const char* n, int r, int f, int& v, bool inherit,
                         bool extend, bool derived) {
  return get_field(n, r, f, v, inherit, extend, derived, A_INT);
}

bool rvu_params::get_bool(const char* n, int r, int f, bool& v, bool inherit,
                          bool extend, bool derived) {
  return get_field(n, r, f, v, inherit, extend, derived, A_BOOL);
}

bool rvu_params::get_float(const char* n, int r, int f, float& v,
                           bool inherit, bool extend, bool derived) {
  return get_field(n, r, f, v, inherit, extend, derived, A_FLOAT);
}

// Reads from `obj', not from this object. A value that cannot be found counts as different.
bool rvu_params::compare_int(rvu_params* obj, const char* n, int r, int f,
                             int value) {
  int v;
  return obj->get_int(n, r, f, v) && v == value;
}

bool rvu_params::compare_bool(rvu_params* obj, const char* n, int r, int f,
                              bool value) {
  bool v;
  return obj->get_bool(n, r, f, v) && v == value;
}

// The comparison is exact, without tolerance.
bool rvu_params::compare_float(rvu_params* obj, const char* n, int r, int f,
                               float value) {
  float v;
  return obj->get_float(n, r, f, v) && v == value;
}

// ---------------------------------------------------------------------------
// Writes

void rvu_params::note_change() {
  // The early return relies on the flags further up having been raised together with this one.
  if (changed) return;
  changed = true;
  if (first_inst != nullptr) first_inst->changed = true;
  rvu_params* root = cluster_root();
  if (root != nullptr) {
    root->changed = true;
    if (root->first_cluster != nullptr) root->first_cluster->changed = true;
  }
}

// Checks name, scope, indices and kind before touching storage, so a refused write leaves the
// attribute as it was. The field's kind, not the access method, decides whether `ival' or `fval'
// is stored.
void rvu_params::set_field(const char* attr_name, int record_idx,
                           int field_idx, rv_field_value value, int access) {
  rv_attr_record* a = find_attribute(attr_name);
  if (a == nullptr)
    attr_error("Attempt to set a code-stream attribute using the invalid name",
               attr_name, 1);
  if ((a->flags & RV_ATTR_NOT_PER_COMPONENT) && comp_idx >= 0)
    attr_error(
        "Attempt to set a non-tile-specific code-stream attribute in a "
        "specific component!\nThe attribute name is",
        attr_name, 2);
  if (field_idx < 0 || field_idx >= a->num_fields || record_idx < 0)
    attr_error(
        "Attempt to set a code-stream attribute, with an invalid field "
        "index!\nThe attribute name is",
        attr_name, 3, field_idx);
  const char* pat = a->field_patterns[field_idx];
  const field_kind k = kind_of(pat);
  if (access == A_INT) {
    if (k == K_FLOAT)
      attr_error(
          "Attempting to set a floating point code-stream parameter attribute "
          "field with the integer access method!\nThe attribute name is",
          attr_name, 2);
    const int v = value.ival;
    if (k == K_BOOL && v != 0 && v != 1)
      attr_error(
          "Attempting to set a boolean code-stream parameter attribute field "
          "with an integer not equal to 0 or 1!\nThe attribute name is",
          attr_name, 2);
    if (k == K_ENUM) {
      bool found = false;
      for (const auto& t : parse_translators(pat))
        if (t.value == v) found = true;
      if (!found)
        attr_error(
            "Attempting to set a code-stream attribute field using an integer "
            "value which does not match any of the defined translation values "
            "for the field!\nThe attribute name is",
            attr_name, 2);
    } else if (k == K_FLAGS) {
      // Collects the bits of every flag fully contained in the value; a leftover bit is an error.
      // With flags 1, 2 and 4, a value of 5 is covered, while 9 covers just 1 and is refused.
      int covered = 0;
      for (const auto& t : parse_translators(pat))
        if ((v & t.value) == t.value) covered |= t.value;
      if (covered != v)
        attr_error(
            "Attempting to set a code-stream attribute field using an integer "
            "value which is incompatible with the flags defined for the "
            "field!\nThe attribute name is",
            attr_name, 2);
    }
  } else if (access == A_BOOL && k != K_BOOL) {
    attr_error(
        "Attempting to set a non-boolean code-stream parameter attribute "
        "field with the boolean access method!\nThe attribute name is",
        attr_name, 2);
  } else if (access == A_FLOAT && k != K_FLOAT) {
    attr_error(
        "Attempting to set an integer code-stream parameter attribute field "
        "with the floating point access method!\nThe attribute name is",
        attr_name, 2);
  }

  bool change = false;
  if (record_idx >= a->num_records) {
    if (record_idx >= a->max_records) {
      if (!(a->flags & RV_ATTR_REPEATS)) {
        {
          rvu_error e(RVU_CORE_ERROR);
          e << "Attempting to write multiple records to a code-stream "
               "attribute"
            << ", \"" << attr_name << "\""
            << ", which can accept only single attributes!";
        }
        rv_error_ended();
      }
      // Capacity grows by more than asked, so appending record by record does not resize each
      // time: from a capacity of 1, writing record 1 gives 3, and writing record 3 then gives 7.
      const size_t cap = size_t(record_idx) + 1 + size_t(a->max_records);
      // Refuses more than 2^26 field values before allocating, which also keeps the capacity
      // within an int.
      if (cap * size_t(a->num_fields) > (size_t(1) << 26))
        throw std::bad_alloc();
      a->values.resize(cap * a->num_fields);
      a->max_records = static_cast<int>(cap);
    }
    // Records skipped over now count as present with unset fields: get_field reports them as
    // missing and print_attributes treats them as an error.
    a->num_records = record_idx + 1;
    change = true;
  }
  rv_field_value& f = a->at(record_idx, field_idx);
  // Rewriting an equal value does not count as a change, so repeated finalizing with the same
  // results does not raise the flag by itself.
  if (!f.is_set) change = true;
  else if (k == K_FLOAT ? (f.fval != value.fval) : (f.ival != value.ival))
    change = true;
  if (change) note_change();
  if (k == K_FLOAT)
    f.fval = value.fval;
  else
    f.ival = value.ival;
  f.is_set = true;
  empty = false;
}

void rvu_params::set_int(const char* n, int r, int f, int value) {
  rv_field_value v;
  v.ival = value;
  set_field(n, r, f, v, A_INT);
}

void rvu_params::set_bool(const char* n, int r, int f, bool value) {
  rv_field_value v;
  v.ival = value ? 1 : 0;
  set_field(n, r, f, v, A_BOOL);
}

void rvu_params::set_float(const char* n, int r, int f, double value) {
  rv_field_value v;
  // Narrowed to float before set_field compares it, so the change test sees the value as it is
  // stored.
  v.fval = static_cast<float>(value);
  set_field(n, r, f, v, A_FLOAT);
}

// Attributes with `parsed' set are left alone. For the rest the storage is kept for reuse, so all
// `is_set' marks are cleared, not just the count; otherwise old values would reappear in records
// skipped by a later write.
void rvu_params::delete_unparsed_here(rv_attr_record* a) {
  if (a->parsed) return;
  if (a->num_records > 0) {
    note_change();
    for (auto& f : a->values) f.is_set = false;
  }
  a->num_records = 0;
}

// ---------------------------------------------------------------------------
// Text form

void rvu_params::print_attributes(rvu_message& out, bool skip_derived) {
  for (auto& a : attributes) {
    if (a.num_records == 0 || (skip_derived && a.derived)) continue;
    out << a.name;
    // The suffix names where the object belongs: a guard value of 1 for tile 0, component 1 prints
    // as Qguard:T0C1=1. Records with several fields are put in braces.
    if (tile_idx >= 0 || comp_idx >= 0 || indexed_instances) {
      out << ":";
      if (tile_idx >= 0) out << "T" << tile_idx;
      if (comp_idx >= 0) out << "C" << comp_idx;
      if (indexed_instances) out << "I" << inst_idx;
    }
    out << "=";
    for (int r = 0; r < a.num_records; r++) {
      if (r > 0) out << ",";
      if (a.num_fields > 1) out << "{";
      for (int fi = 0; fi < a.num_fields; fi++) {
        if (fi > 0) out << ",";
        const rv_field_value& f = a.at(r, fi);
        if (!f.is_set) {
          {
            rvu_error e(RVU_CORE_ERROR);
            e << "Attempting to textualize a code-stream parameter "
                 "attribute, which has only partially been set!\nError "
                 "occurred in attribute"
              << " \"" << a.name << "\" " << "in field " << fi
              << " of record " << r << ".";
          }
          rv_error_ended();
        }
        const char* pat = a.field_patterns[fi];
        // Values come out in decimal whatever mode the stream is in; the caller's setting returns
        // after each field.
        const bool saved_hex = out.hex_numbers;
        out.hex_numbers = false;
        switch (kind_of(pat)) {
          case K_INT: out << f.ival; break;
          case K_BOOL: out << (f.ival ? "yes" : "no"); break;
          case K_FLOAT: out << f.fval; break;
          case K_CUSTOM: print_field(out, a.name, fi, f.ival); break;
          case K_ENUM: {
            auto ts = parse_translators(pat);
            // Falls back to the last name when no value matches. The list cannot be empty here,
            // because parse_translators returns at least one pair or raises an error.
            const translator* match = &ts.back();
            for (const auto& t : ts)
              if (t.value == f.ival) {
                match = &t;
                break;
              }
            out << match->name.c_str();
            break;
          }
          case K_FLAGS: {
            // No flag name would be printed for 0, so it gets a digit of its own.
            if (f.ival == 0) {
              out << "0";
              break;
            }
            int left = f.ival;
            bool first = true;
            for (const auto& t : parse_translators(pat)) {
              // Flags are taken in pattern order and their bits removed, so a combined flag of
              // value 3 listed before 1 and 2 uses up both and prints alone.
              if (t.value == 0 || (left & t.value) != t.value) continue;
              if (!first) out << ",";
              out << t.name.c_str();
              left &= ~t.value;
              first = false;
            }
            break;
          }
        }
        out.hex_numbers = saved_hex;
      }
      if (a.num_fields > 1) out << "}";
    }
    out << "\n";
  }
}

void rvu_params::print_chain(rvu_message& out, bool skip_derived) {
  for (rvu_params* p = this; p != nullptr; p = p->next_inst)
    p->print_attributes(out, skip_derived);
}

void rvu_params::print_objects_of_cluster(rvu_message& out, int first_tile,
                                          int last_tile, bool skip_derived) {
  // An object for all components covers the defaults at -1 and every component; a component's
  // object covers itself.
  const int c_lo = comp_idx < 0 ? -1 : comp_idx;
  const int c_hi = comp_idx < 0 ? num_comps - 1 : comp_idx;
  auto print_row = [&](int t) {
    for (int c = c_lo; c <= c_hi; c++) {
      rvu_params* p = refs->get(t, c);
      // A table slot may refer to an object with other indices; printing only on an exact match
      // keeps such an object from appearing more than once.
      if (p != nullptr && p->tile_idx == t && p->comp_idx == c)
        p->print_chain(out, skip_derived);
    }
  };
  // A tile's object prints its own row and ignores the requested range, which print_all_attributes
  // has checked for it.
  if (tile_idx >= 0) {
    print_row(tile_idx);
    return;
  }
  if (first_tile <= -1) print_row(-1);
  for (int t : refs->tiles_with_rows())
    if (t >= first_tile && t <= last_tile) print_row(t);
}

void rvu_params::print_all_attributes(rvu_message& out, int first_tile,
                                      int last_tile, bool skip_derived) {
  if (first_tile < -1) first_tile = -1;
  // Kept unclamped because each cluster can have its own tile count and must clamp the request for
  // itself.
  const int asked_last = last_tile;
  if (last_tile > num_tiles - 1) last_tile = num_tiles - 1;
  if (tile_idx >= 0 && (tile_idx < first_tile || tile_idx > last_tile))
    return;
  // A further instance prints itself alone; the first instance reaches the others through
  // print_chain.
  if (inst_idx != 0) {
    print_attributes(out, skip_derived);
    return;
  }
  print_objects_of_cluster(out, first_tile, last_tile, skip_derived);
  // Only the first instance of the object that owns the reference table moves on to the clusters
  // after it.
  if (owns_refs && first_inst == this) {
    for (rvu_params* cl = next_cluster; cl != nullptr; cl = cl->next_cluster) {
      int lt = asked_last;
      if (lt > cl->num_tiles - 1) lt = cl->num_tiles - 1;
      cl->print_objects_of_cluster(out, first_tile, lt, skip_derived);
    }
  }
}

}  // namespace rvu_core

// ---------------------------------------------------------------------------
// Support routines of the marker readers

namespace rv_core_local {

// Assembles four big-endian bytes and reinterprets them as a float: 3F 80 00 00 gives 1.0. With
// fewer than four left it throws the cursor as a const unsigned char pointer, leaving the cursor
// where it was, so a handler must catch that type.
float rv_read_float(const uint8_t*& cursor, const uint8_t* end) {
  if (end - cursor < 4) throw static_cast<const unsigned char*>(cursor);
  uint32_t bits = 0;
  for (int i = 0; i < 4; i++) bits = (bits << 8) | cursor[i];
  cursor += 4;
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// Same contract as rv_read_float, with eight bytes.
double rv_read_double(const uint8_t*& cursor, const uint8_t* end) {
  if (end - cursor < 8) throw static_cast<const unsigned char*>(cursor);
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | cursor[i];
  cursor += 8;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Gives 3 for 8 and -1 for 6, zero or a negative number. It stops at 30 because 1 << 31 does not
// fit an int.
int rv_exact_log2(int n) {
  for (int k = 0; k <= 30; k++)
    if (n == (1 << k)) return k;
  return -1;
}

// Divides before multiplying to keep the intermediate small: 6 and 4 give 6 / 2 * 4 = 12. Zero or
// negative input returns 0.
int64_t rv_lcm(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return (a / std::gcd(a, b)) * b;
}

}  // namespace rv_core_local
