// Output objects, comment segments and TLM segments.
#include "core/jpeg2000/codestream/rv_codestream_output.h"

#include <cstring>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {
// Does not return. The inner block ends the life of the message object before rv_error_ended is
// reached.
[[noreturn]] void output_error(const char* text) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}
}  // namespace

// Waiting bytes are counted in flushed_bytes even without a target, so the count advances the same
// way in both cases.
int rv_compressed_output::empty_buffer() {
  const int n = int(next - buffer);
  if (n > 0 && target != nullptr) target->write(buffer, n);
  flushed_bytes += n;
  next = buffer;
  return n;
}

// The waiting bytes belong to the current position, so they must leave the buffer before the
// target moves back. After success, finish_overwrite has to follow.
bool rv_compressed_output::begin_overwrite(int64_t backtrack) {
  empty_buffer();
  if (target == nullptr || !target->start_rewrite(backtrack)) return false;
  position_words[0] = -2;
  return true;
}

// Flushes first, so that the replacement bytes reach the old place before end_rewrite leaves it.
bool rv_compressed_output::finish_overwrite() {
  empty_buffer();
  position_words[0] = -1;
  return target != nullptr && target->end_rewrite();
}

// Writes a COM segment and returns its full size, marker included; with a null out it just
// measures, though cutting and freezing still happen. A positive reserved sets the size, by
// padding or cutting. Text of stored length 4 has 3 bytes to write and gives 9 bytes; with 20
// reserved, the room is 14, the padding 11 and the result 20.
int rv_write_comment(rv_comment* c, rvu_output* out, int reserved) {
  int length = c->length;
  if (c->is_text && length > 0) length--;  // the terminator is not written
  if (length < 0) length = 0;
  int padding = 0;
  if (reserved > 0) {
    int room = reserved - 6;
    if (room < 0) room = 0;
    if (length > room) {
      length = room;
      if (c->is_text && c->bytes != nullptr && room < c->capacity) {
        // The record keeps a terminated text of what was written.
        c->bytes[room] = 0;
        c->length = room + 1;
      }
    } else {
      padding = room - length;
    }
  } else if (length > 0xFFFF - 6) {
    length = 0xFFFF - 6;
  }
  if (out != nullptr) {
    out->put_byte(0xFF);
    out->put_byte(0x64);
    // The length field counts itself, the two bytes after it and the content, but not the marker.
    out->put_word16(length + padding + 4);
    out->put_byte(0);
    out->put_byte(c->is_text ? 1 : 0);
    if (length > 0) out->put_bytes(c->bytes, length);
    for (int i = 0; i < padding; i++) out->put_byte(0);
  }
  c->frozen = true;
  return length + padding + 6;
}

// Sizes the TLM segments in advance. num_tiles stays 0 until all checks have passed. With 100
// tiles of one part, 1-byte tile numbers and 4-byte lengths, an entry takes 5 bytes and
// reserved_bytes becomes 6 + 500 = 506.
bool rv_tlm_generator::init(int tiles, int parts, int nbytes, int sbytes) {
  num_tiles = 0;
  entries.clear();
  if (nbytes < 0 || nbytes > 2 || (sbytes != 2 && sbytes != 4)) return false;
  if (nbytes == 1 && tiles > 256) return false;
  if (parts < 0) parts = 1;
  if (parts > 255) parts = 255;
  // Without tile numbers the position of an entry stands for its tile, which needs exactly one
  // part per tile.
  if (nbytes == 0 && parts != 1) return false;
  if (tiles <= 0) return false;
  const int e = nbytes + sbytes;
  const int64_t total = int64_t(tiles) * parts;
  // The 16-bit segment length also covers 4 bytes besides the entries, which leaves 0xFFFB for
  // them.
  const int per_segment = 0xFFFB / e;
  const int64_t segments = (total + per_segment - 1) / per_segment;
  if (segments > 255) return false;
  tnum_bytes = nbytes;
  tplen_bytes = sbytes;
  entry_bytes = e;
  tileparts_per_tile = parts;
  total_tileparts = int(total);
  reserved_bytes = int(segments * 6 + total * e);
  num_recorded = 0;
  entries.assign(size_t(total), entry{0, 0});
  num_tiles = tiles;
  return true;
}

// Entries past the reserved number are dropped without an error, since the segments have no room
// for them.
void rv_tlm_generator::add(int tile, int64_t length) {
  if (num_recorded >= total_tileparts) return;
  if (length < 0 || (tplen_bytes == 2 && length > 0xFFFF) || length > 0xFFFFFFFFLL)
    output_error(
        "Attempting to write TLM (tile-part length) data where at least one tile-part's "
        "length cannot be represented as an unsigned value with the precision identified via "
        "the `ORGtlm_style' parameter attribute -- or 32 bits if no such attribute was "
        "specified.");
  if (tnum_bytes == 0 && tile != num_recorded)
    output_error(
        "Attempting to write TLM (tile-part length) data using the \"implied\" tile-numbering "
        "style, as specified via the `ORGtlm_style' parameter attribute.  However, this "
        "requires tiles to be written in lexicographic order, which is not what's happening!");
  entries[size_t(num_recorded)].tnum = uint16_t(tile);
  entries[size_t(num_recorded)].length = uint32_t(length);
  num_recorded++;
}

// Splits the entries just as init did, so the size matches reserved_bytes. Placeholders are zeros
// of the same width, which lets write_final_tlms overwrite them in place.
void rv_tlm_generator::write_segments(rvu_output* out, bool with_entries) {
  const int per_segment = 0xFFFB / entry_bytes;
  int done = 0;
  for (int z = 0; done < total_tileparts; z++) {
    int n = total_tileparts - done;
    if (n > per_segment) n = per_segment;
    out->put_byte(0xFF);
    out->put_byte(0x55);
    out->put_word16(entry_bytes * n + 4);
    out->put_byte(uint8_t(z));
    // 4-byte lengths set 0x40 and the tile number width is added from bit 4 up: widths 4 and 1
    // give 0x50.
    out->put_byte(uint8_t((tplen_bytes == 4 ? 0x40 : 0) + tnum_bytes * 16));
    for (int i = 0; i < n; i++) {
      const entry& en = entries[size_t(done + i)];
      const uint16_t t = with_entries ? en.tnum : 0;
      const uint32_t l = with_entries ? en.length : 0;
      if (tnum_bytes == 2) out->put_word16(t);
      if (tnum_bytes == 1) out->put_byte(uint8_t(t));
      if (tplen_bytes == 4)
        out->put_word32(l);
      else
        out->put_word16(int(l));
    }
    done += n;
  }
}

void rv_tlm_generator::write_placeholders(rvu_output* out) {
  if (exists()) write_segments(out, false);
}

void rv_tlm_generator::write_final_tlms(rv_compressed_output* out, int64_t tlm_offset) {
  if (!exists()) return;
  if (!out->begin_overwrite(tlm_offset))
    output_error(
        "Attempting to invoke `rv_tlm_generator::write_final_tlms' with a compressed data "
        "target which does not support repositioning.");
  write_segments(out, true);
  out->finish_overwrite();
}

}  // namespace rv_core_local
