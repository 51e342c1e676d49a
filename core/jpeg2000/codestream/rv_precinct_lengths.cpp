// Precinct totals from PLT segments and the addresses they give.
#include "core/jpeg2000/codestream/rv_precinct_lengths.h"

#include "core/jpeg2000/params/rv_param_util.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Upper bound for a single packet length and for a precinct's total. It fits in 31 bits, so five
// 7-bit groups are enough for any value stored.
constexpr int64_t kMaxLength = 0x7FFFFFFF;

[[noreturn]] void malformed_plt() {
  rv_param_error(
      "Malformed PLT marker segment encountered in tile-part header.  Segment "
      "terminates part of the way through a multi-byte packet length "
      "specification!");
}

// Whether the order keeps a precinct's packets together: one layer, or an
// order other than LRCP and RLCP without POC records.
bool order_keeps_precincts(rvu_params* cod, rvu_params* poc, int layers) {
  // With one layer a precinct has a single packet, so no packet order can split it.
  if (layers <= 1) return true;
  int order = 0, porder = 0;
  // A first Porder value being present at all is enough to refuse; what it says is not looked at.
  if (poc != nullptr && poc->get_int("Porder", 0, 0, porder)) return false;
  if (!cod->get_int("Corder", 0, 0, order)) return false;
  return order != 0 && order != 1;
}

}  // namespace

// Splits v into 7-bit groups, lowest first, then writes them in reverse for take_total to read.
// 300 gives the groups 0x2C and 0x02 and is stored as 0x82, 0x2C; zero still takes one byte.
void rv_precinct_length_index::store_total(int64_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 5);
  for (int i = n - 1; i >= 0; i--) {
    // A full cell is followed by a new one only when another byte has to be written, so a number
    // may straddle two cells.
    if (write_pos >= RV_CELL_PAYLOAD) {
      rv_cell* c = user->get_cell();
      write_cell->next = c;
      write_cell = c;
      write_pos = 0;
    }
    write_cell->payload[write_pos++] = uint8_t(groups[i] | (i > 0 ? 0x80 : 0));
  }
  stored++;
}

// Reads back the oldest total. The caller must make sure that stored is above zero, since the
// chain's end is not tested here.
int64_t rv_precinct_length_index::take_total() {
  int64_t v = 0;
  for (;;) {
    if (read_pos >= RV_CELL_PAYLOAD) {
      rv_cell* used_up = read_cell;
      // The link has to be read before the cell is given back.
      read_cell = read_cell->next;
      read_pos = 0;
      user->give_back_cell(used_up);
    }
    const uint8_t b = read_cell->payload[read_pos++];
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  stored--;
  return v;
}

void rv_precinct_length_index::add_plt_segment(const uint8_t* b, int length, rvu_params* cod,
                                               rvu_params* poc) {
  if (!is_on()) return;
  if (length < 1)
    rv_param_error(
        "Malformed PLT marker segment encountered in tile-part header.  PLT "
        "marker segments must be at least 3 bytes long!  To process this "
        "code-stream, you will have to open it again, with file seeking "
        "disabled.");
  if (b[0] != expected_z)
    rv_param_error(
        "PLT marker segments appear out of order within one or more tile-part "
        "headers.  While this is not illegal, it is highly inadvisable since it "
        "prevents immediate condensation of the pointer information by "
        "efficient parsers.  To process this code-stream, you will have to "
        "open it again, with file seeking disabled.");
  expected_z++;
  // bytes_left still describes the previous tile-part's body, because start_tile_part sets it only
  // after this header. That body must have been fully addressed before more lengths come in.
  if (!no_limit && bytes_left > 0)
    rv_param_error(
        "There appears to be a problem with the PLT marker segments included in "
        "the input code-stream.  The PLT marker segments encountered so far do "
        "not have sufficient length information to describe the lengths of all "
        "packets in the tile-parts encountered so far.  To process this "
        "code-stream, you will have to open it again, with file seeking "
        "disabled.");
  int clayers = 0;
  cod->get_int("Clayers", 0, 0, clayers);
  // The first segment fixes the layer count that later segments and tile-parts must match.
  if (layers == 0) layers = clayers;
  if (clayers != layers || !order_keeps_precincts(cod, poc, clayers)) {
    // Before any address is handed out the index can be dropped quietly; afterwards the caller
    // already depends on it, so the change becomes an error.
    const bool had_addresses = used;
    release();
    if (had_addresses)
      rv_param_error(
          "Unexpected change in coding parameters or packet sequencing detected "
          "while parsing packet length information in PLT marker segments.  "
          "While this is not illegal, it is highly inadvisable.  To process "
          "this code-stream, open it again with file seeking disabled!");
    return;
  }
  if (layers < 1) {  // nothing to sum by
    release();
    return;
  }
  if (write_cell == nullptr) {
    write_cell = read_cell = user->get_cell();
    write_pos = read_pos = 0;
  }
  // The number is local, so a packet length must end within its segment, while sum and
  // packets_left are members, so a precinct's packets may continue in the next segment.
  int64_t number = 0;
  bool open = false;
  for (int i = 1; i < length; i++) {
    number = (number << 7) | (b[i] & 0x7F);
    // Testing after every group keeps the value within 31 bits before the next shift, so it cannot
    // overflow.
    if (number > kMaxLength) malformed_plt();
    open = (b[i] & 0x80) != 0;
    if (open) continue;
    given++;
    // Starts a new precinct. With 3 layers, the lengths 10, 0 and 5 become one stored total of 15.
    if (packets_left == 0) {
      packets_left = layers;
      sum = 0;
    }
    sum += number;
    if (sum > kMaxLength) malformed_plt();
    number = 0;
    if (--packets_left == 0) store_total(sum);
  }
  if (open) malformed_plt();
}

void rv_precinct_length_index::start_tile_part(int64_t start, int64_t length, rvu_params* cod,
                                               rvu_params* poc, bool packed, bool no_lim) {
  // Reset even when the call returns early, as segment numbering starts again at 0 in each
  // tile-part header.
  expected_z = 0;
  // An empty body has no precincts to place. A zero length with no_lim set instead means a body
  // running to the end of the code-stream.
  if (!is_on() || (length == 0 && !no_lim)) return;
  if (stored == 0 && !used && write_cell == nullptr) {
    release();  // no PLT segment in the tile's first header
    return;
  }
  int clayers = 0;
  const bool have_layers = cod->get_int("Clayers", 0, 0, clayers);
  if (packed || !have_layers || clayers != layers || !order_keeps_precincts(cod, poc, clayers)) {
    const bool had_addresses = used;
    release();
    if (had_addresses)
      rv_param_error(
          "Unexpected change in coding parameters or packet sequencing detected "
          "after parsing packet length information in PLT marker segments.  "
          "While this is not illegal, it is highly inadvisable.  To process "
          "this code-stream, open it again with file seeking disabled!");
    return;
  }
  next_address = start;
  bytes_left = length;
  no_limit = no_lim;
}

// Each address is the body's start plus the totals already taken. A body of 50 bytes at 1000 with
// totals 30 and 20 gives 1000, 1030, then -1.
int64_t rv_precinct_length_index::next_precinct_address() {
  if (!is_on()) return 0;
  const bool limited_done = !no_limit && bytes_left <= 0;
  // Running out of totals is normal once a limited body is used up; with bytes left, or with no
  // limit, it is an error.
  if (stored == 0) {
    if (limited_done) return -1;
    rv_param_error(
        "Unexpectedly ran out of packet length information while processing "
        "tile-parts.  Most likely cause is that PLT marker segments are "
        "malformed, incomplete, or do not appear until after the packets whose "
        "lengths they describe.  All of these conditions are violations of the "
        "standard!");
  }
  // Totals still stored at this point stay in the chain for a later tile-part.
  if (limited_done) return -1;
  const int64_t total = take_total();
  if (!no_limit) {
    if (total > bytes_left)
      rv_param_error(
          "Tile-part holds some but not all the packets of a precinct for which "
          "PLT information is being used to extract precinct addresses for "
          "random access.  In particular, the current tile has its packets "
          "sequenced so that all packets of any given precinct appear "
          "consecutively and yet a tile-part boundary has been inserted between "
          "the packets of a precinct.  While this is not illegal, it indicates "
          "very poor judgement in the placement of tile-part boundaries.  To "
          "process this code-stream, you will have to open it again with file "
          "seeking disabled.");
    bytes_left -= total;
  }
  used = true;
  last = total;
  const int64_t address = next_address;
  next_address += total;
  return address;
}

// May be called repeatedly, since the pointers are cleared. The flag used is left alone.
void rv_precinct_length_index::release() {
  if (user != nullptr) {
    if (read_cell != nullptr) user->give_back_chain(read_cell);
  }
  read_cell = write_cell = nullptr;
  read_pos = write_pos = 0;
  stored = 0;
  user = nullptr;
}

void rv_precinct_length_index::restart(rv_cell_user* cell_user) {
  // Must come before user is replaced, so that the cells return to the user they were taken from.
  release();
  next_address = 0;
  bytes_left = 0;
  no_limit = false;
  layers = 0;
  expected_z = 0;
  sum = 0;
  packets_left = 0;
  used = false;
  given = 0;
  counted = false;
  user = cell_user;
}

}  // namespace rv_core_local
