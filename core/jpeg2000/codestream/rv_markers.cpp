/*
 * Finds and reads the markers of a JPEG 2000 code-stream and keeps packed packet headers until a
 * tile-part needs them. read() looks for 0xFF, judges the code behind it, and loads the segment
 * into a buffer that a later read overwrites. add() therefore copies a PPM or PPT segment into a
 * list sorted by index, which transfer_tile_part() and skip_tile_part() consume from the front, in
 * tile-part order. PPM data carry a byte count in front of each tile-part's headers, while PPT
 * data are taken whole.
 */
#include "core/jpeg2000/codestream/rv_markers.h"

#include <cstring>
#include <new>

#include "core/jpeg2000/params/rvu_markers.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

struct marker_name {
  int code;
  const char* name;
};

constexpr marker_name kNames[] = {
    {RVU_SOC, "<SOC>"}, {RVU_SIZ, "<SIZ>"}, {RVU_COD, "<COD>"},
    {RVU_COC, "<COC>"}, {RVU_TLM, "<TLM>"}, {RVU_PLM, "<PLM>"},
    {RVU_PLT, "<PLT>"}, {RVU_QCD, "<QCD>"}, {RVU_QCC, "<QCC>"},
    {RVU_RGN, "<RGN>"}, {RVU_POC, "<POC>"}, {RVU_PPM, "<PPM>"},
    {RVU_PPT, "<PPT>"}, {RVU_CRG, "<CRG>"}, {RVU_COM, "<COM>"},
    {RVU_DFS, "<DFS>"}, {RVU_ADS, "<ADS>"}, {RVU_MCT, "<MCT>"},
    {RVU_MCC, "<MCC>"}, {RVU_MCO, "<MCO>"}, {RVU_CBD, "<CBD>"},
    {RVU_ATK, "<ATK>"}, {RVU_SOT, "<SOT>"}, {RVU_SOP, "<SOP>"},
    {RVU_EPH, "<EPH>"}, {RVU_SOD, "<SOD>"}, {RVU_EOC, "<EOC>"},
};

// Codes read with a segment and no warning.
bool is_known_segment(int code) {
  // SOC, SOD and EPH are absent because read() returns before it asks about them.
  switch (code) {
    case RVU_SIZ: case RVU_CAP: case RVU_COD: case RVU_COC: case RVU_TLM:
    case RVU_PLM: case RVU_PLT: case RVU_QCD: case RVU_QCC: case RVU_RGN:
    case RVU_POC: case RVU_PPM: case RVU_PPT: case RVU_CRG: case RVU_COM:
    case RVU_DFS: case RVU_ADS: case RVU_MCT: case RVU_MCC: case RVU_MCO:
    case RVU_CBD: case RVU_ATK: case RVU_SOT: case RVU_SOP:
      return true;
    default:
      return false;
  }
}

}  // namespace

void rv_marker_reader::write_name(int code, rvu_message& msg) {
  for (const marker_name& n : kNames) {
    if (n.code == code) {
      msg << n.name;
      return;
    }
  }
  // The message's number base is put back afterwards, so that numbers the caller writes later keep
  // their form. CAP has no entry in kNames and comes out in hexadecimal.
  const bool old = msg.hex_numbers;
  msg << "0x";
  msg.hex_numbers = true;
  msg << code;
  msg.hex_numbers = old;
}

bool rv_marker_reader::read(bool exclude, bool skip) {
  // Catching has to be off here, or get_byte() could throw on the very marker that is to be read.
  input->end_marker_catch();
  uint8_t b = 0;
  bool have = false;
  int seg_length = 0;
  for (;;) {
    // Find the 0xFF that starts a marker.
    if (!have || b != 0xFF) {
      if (!input->get_byte(b)) return fail();
      if (skip) {
        while (b != 0xFF)
          if (!input->get_byte(b)) return fail();
      } else if (b != 0xFF) {
        input->unget_byte(b);
        return fail();
      }
    }
    if (!input->get_byte(b)) return fail();
    have = true;
    code = 0xFF00 | b;
    bool valid = !exclude || b > 0x8F;
    bool skippable = false;
    // SOP and SOT have fixed lengths, 4 and 10, which helps to tell a real marker from chance
    // bytes. For FF 91 00 05 the word 0x0005 goes back to the input and the code is rejected.
    if (code == RVU_SOP || code == RVU_SOT) {
      uint8_t l1, l2;
      if (!input->get_byte(l1) || !input->get_byte(l2)) return fail();
      seg_length = (l1 << 8) | l2;
      if ((code == RVU_SOP && seg_length != 4) ||
          (code == RVU_SOT && seg_length != 10)) {
        input->unget_word(seg_length);
        rvu_warning w(RVU_CORE_WARNING);
        w << (code == RVU_SOP ? "Skipping over corrupt SOP marker code!"
                              : "Skipping over corrupt SOT marker code!");
        valid = false;
      }
    }
    if (code == RVU_EOC) {
      eoc_met = true;
      uint8_t after;
      if (!input->get_byte(after)) return fail();
      input->unget_byte(after);
      // Outside resilient mode the EOC ends the data even when bytes follow it. set_exhausted()
      // has to come after unget_byte(), which clears that flag.
      if (resilient == nullptr || !*resilient) {
        input->set_exhausted();
        return fail();
      }
      rvu_warning w(RVU_CORE_WARNING);
      w << "Disregarding non-terminal EOC marker.";
      valid = false;
      skippable = true;
      have = false;
    }
    // These codes have no length field, so the search goes straight on to the next marker, even
    // without `skip`. The warning is given once per reader.
    if (valid && code >= 0xFF30 && code <= 0xFF3F) {
      if (!reserved_reported) {
        reserved_reported = true;
        rvu_warning w(RVU_CORE_WARNING);
        w << "Encountered one or more marker codes in the range 0xFF30 to "
             "0xFF3F.  These are to be ignored.";
      }
      valid = false;
      skippable = true;
      have = false;
    }
    if (valid) break;
    if (!skip && !skippable) {
      // A corrupt SOP or SOT has already had its length word put back, so pushing the code now
      // restores all four bytes in stream order.
      input->unget_word(code);
      return fail();
    }
  }
  if (code == RVU_SOC || code == RVU_SOD || code == RVU_EPH) {
    length = 0;
    return true;
  }
  if (!is_known_segment(code)) {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Unrecognized/unimplemented marker code, ";
    write_name(code, w);
    w << ", found in code-stream.";
  }
  if (code != RVU_SOP && code != RVU_SOT) {
    uint8_t l1, l2;
    if (!input->get_byte(l1) || !input->get_byte(l2)) return fail();
    seg_length = (l1 << 8) | l2;
  }
  // The length field counts its own two bytes: 10 for SOT leaves 8 to read, 2 leaves an empty
  // segment, and 0 or 1 fails.
  length = seg_length - 2;
  if (length < 0) return fail();
  // The old contents are not carried over, as the segment is read from its start. Allocating
  // before deleting keeps the old buffer valid if new throws.
  if (length > capacity) {
    uint8_t* bigger = new uint8_t[size_t(2 * length)];
    delete[] bytes;
    bytes = bigger;
    capacity = 2 * length;
  }
  if (input->read_bytes(bytes, length) < length) return fail();
  return true;
}

// ---- rv_packed_header_store ----------------------------------------------------

void rv_packed_header_store::add(const rv_marker_reader& reader) {
  const int len = reader.get_length();
  if (len <= 0) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "PPM/PPT marker segments must be at least 3 bytes long!";
    }
    rv_error_ended();
  }
  // The first byte is the index. The walk stops at the last entry whose index is not above z: with
  // 0 and 2 stored, a new 1 gets 0 as `pred` and goes in between.
  const int z = reader.get_bytes()[0];
  entry* pred = nullptr;
  for (entry* e = first; e != nullptr && e->z <= z; e = e->next) pred = e;
  if (pred != nullptr && pred->z == z) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Found multiple PPM/PPT marker segments with identical Zppt/Zppm "
           "indices within the same header scope (main or tile-part header)!";
    }
    rv_error_ended();
  }
  entry* n = new entry;
  n->bytes = new (std::nothrow) uint8_t[size_t(len)];
  if (n->bytes == nullptr) {
    delete n;
    throw std::bad_alloc();
  }
  std::memcpy(n->bytes, reader.get_bytes(), size_t(len));
  n->length = len;
  n->z = z;
  // Reading starts behind the index byte.
  n->pos = 1;
  ppm = reader.get_code() == RVU_PPM;
  if (pred == nullptr) {
    n->next = first;
    first = n;
  } else {
    n->next = pred->next;
    pred->next = n;
  }
}

void rv_packed_header_store::drop_first() {
  if (first == nullptr) return;
  entry* e = first;
  first = e->next;
  delete[] e->bytes;
  delete e;
}

void rv_packed_header_store::clear() {
  while (first != nullptr) drop_first();
}

// An entry can be used up and still be listed, for instance when it holds nothing but its index
// byte, or when a tile-part count of zero was its last content.
bool rv_packed_header_store::drop_used() {
  while (first != nullptr && first->pos >= first->length) drop_first();
  return first != nullptr;
}

namespace {
[[noreturn]] void insufficient_ppm(bool nppm_wrong) {
  {
    rvu_error e(RVU_CORE_ERROR);
    if (nppm_wrong)
      e << "Insufficient packet header data in PPM marker segments, or else "
           "Nppm values must be incorrect!";
    else
      e << "Insufficient packet header data in PPM marker segments!";
  }
  rv_error_ended();
}
}  // namespace

// Takes bytes across entry borders: with 100 wanted and 60 left in the first entry, 60 come from
// it, it is freed, and 40 come from the next. A null input discards the bytes.
void rv_packed_header_store::move_bytes(rv_pph_input* input, int64_t wanted) {
  while (first != nullptr && wanted > 0) {
    int64_t n = first->length - first->pos;
    if (n > wanted) n = wanted;
    if (input != nullptr)
      input->append_bytes(first->bytes + first->pos, int(n));
    first->pos += int(n);
    wanted -= n;
    if (first->pos >= first->length) drop_first();
  }
  if (ppm && wanted > 0) insufficient_ppm(true);
}

void rv_packed_header_store::transfer_tile_part(rv_pph_input* input) {
  // For PPT this means everything stored; move_bytes() accepts running short then, but not for
  // PPM.
  int64_t wanted = 0x7FFFFFFF;
  if (ppm) {
    if (!drop_used()) insufficient_ppm(false);
    if (first->length - first->pos < 4) {
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Encountered malformed PPM marker: 4-byte Nppm values may not "
             "straddle multiple PPM marker segments.  Problem is most likely "
             "due to a previously incorrect Nppm value.";
      }
      rv_error_ended();
    }
    const uint8_t* p = first->bytes + first->pos;
    // The big-endian count is widened to 64 bits before the top byte is shifted, so counts from
    // 0x80000000 up stay positive.
    wanted = (int64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    first->pos += 4;
  }
  move_bytes(input, wanted);
}

void rv_packed_header_store::skip_tile_part() {
  int64_t wanted = 0x7FFFFFFF;
  if (ppm) {
    wanted = 0;
    // Calling drop_used() before each byte lets the count run on from one entry into the next.
    for (int i = 0; i < 4; i++) {
      if (!drop_used()) insufficient_ppm(false);
      wanted = (wanted << 8) | first->bytes[first->pos++];
    }
  }
  move_bytes(nullptr, wanted);
}

}  // namespace rv_core_local
