// Reading, seeking and closing JP2 boxes.
#include <cstring>
#include <limits>

#include "core/jpeg2000/jp2/jp2_family.h"

namespace rvu_supp {

using rvu_core::RVU_OPEN_END;

// Delivers the body bytes of an open JP2 box from memory, from a data-bin of a caching source, or
// from a file or other source. The word readers and load_contents are built on read, which takes
// bytes at position. Boxes on one src share its last_read_pos and cache scope, so a read from the
// source first brings both to this box's own position and bin. close unlocks the super-box and
// moves it past the box, which has to happen before the next sub-box can be opened. copy_state
// lets transplant move a box and fork duplicate one.
void jp2_input_box::select_scope() {
  int cs_id = (contents_bin_class == rvu_core::RVU_META_BIN) ? 0 : codestream_id;
  if (src->scope_bin_class == contents_bin_class &&
      src->scope_codestream_id == cs_id && src->scope_bin_id == contents_bin_id)
    return;
  bool complete = false;
  int length =
      src->cache->set_read_scope(contents_bin_class, cs_id, contents_bin_id, complete);
  src->scope_bin_class = contents_bin_class;
  src->scope_codestream_id = cs_id;
  src->scope_bin_id = contents_bin_id;
  src->scope_bin_length = length < 0 ? 0 : length;
  src->scope_bin_complete = complete;
  src->last_read_pos = 0;
}

int jp2_input_box::read(rvu_byte* buf, int num_bytes) {
  if (src == nullptr || !is_open || is_locked)
    jp2_raise(
        "Illegal attempt to read from a JP2 box which is either not open or "
        "else has an open sub-box.");
  if (is_closing || at_end) return 0;
  int64_t n = num_bytes;
  // With contents_end 150 and position 140, a request for 30 bytes becomes 10. A box that runs to
  // the end of its source is held one below RVU_OPEN_END instead.
  if (!runs_to_end || contents != nullptr) {
    if (n > int64_t(contents_end) - position) n = int64_t(contents_end) - position;
  } else if (n > int64_t(RVU_OPEN_END) - 1 - position) {
    n = int64_t(RVU_OPEN_END) - 1 - position;
  }
  if (n <= 0) return 0;
  if (contents != nullptr) {
    std::memcpy(buf, contents + (position - contents_start), size_t(n));
    position += int(n);
    return int(n);
  }
  int got = 0;
  src->enter_guard();
  try {
    if (src->cache != nullptr) {
      select_scope();
      if (src->last_read_pos != position) {
        if (!src->cache->seek(position))
          jp2_raise("Caching source does not appear to support seeking!");
        src->last_read_pos = position;
      }
      got = src->cache->read(buf, int(n));
      if (got < 0) got = 0;
      position += got;
      src->last_read_pos += got;
      if (got < n) {
        // Both are copied before refresh_cache_scope, so that the tests below judge the scope this
        // short read came from. Only a complete bin that ends at position settles where the data
        // end; otherwise a later read may find more.
        bool complete = src->scope_bin_complete;
        int bin_length = src->scope_bin_length;
        src->refresh_cache_scope();
        if (complete && bin_length == position) {
          if (runs_to_end) {
            contents_end = position;
          } else if (contents_bin_class == rvu_core::RVU_META_BIN &&
                     contents_end > position &&
                     contents_end != RVU_OPEN_END) {
            jp2_raise(
                "Cached data-bin appears to be complete yet terminates prior "
                "to the end of the current JP2 box.");
          }
        }
      }
    } else {
      if (src->seekable) {
        if (src->last_read_pos != position) {
          bool ok = (src->fp != nullptr)
                        ? std::fseek(src->fp, long(position), SEEK_SET) == 0
                        : src->source->seek(position);
          // -1 matches no position, so a failed seek makes this read return 0 and the next one
          // seek again.
          src->last_read_pos = ok ? position : -1;
        }
      } else {
        // Sequential only: skip forward by reading.
        bool source_ended = false;
        while (src->last_read_pos >= 0 && src->last_read_pos < position) {
          int step = position - src->last_read_pos;
          if (step > int(sizeof(scratch))) step = int(sizeof(scratch));
          // Skipped bytes go to a local buffer because scratch may hold the first bytes of a
          // half-read word.
          rvu_byte skip[sizeof(scratch)];
          int skipped = (src->fp != nullptr)
                            ? src->read_file(skip, step)
                            : src->source->read(skip, step);
          if (skipped > 0) src->last_read_pos += skipped;
          if (skipped < step) {
            source_ended = true;
            break;
          }
        }
        // A source that ends before the box starts simply has no more data
        // for it; only a box lying behind the read position is misuse.
        if (src->last_read_pos != position && !source_ended)
          jp2_raise(
              "Non-seekable JP2 sources must be read sequentially.  You are "
              "probably trying to read from multiple boxes simultaneously.");
      }
      if (src->last_read_pos == position) {
        got = (src->fp != nullptr)
                  ? src->read_file(buf, int(n))
                  : src->source->read(buf, int(n));
        if (got < 0) got = 0;
        position += got;
        src->last_read_pos += got;
      }
      if (got < n && runs_to_end) contents_end = position;
    }
  } catch (...) {
    src->leave_guard();
    throw;
  }
  src->leave_guard();
  return got;
}

// The offset counts from the start of the body and is clamped to it: for a body from 100 to 150,
// seek(80) stops at 150 and seek(-5) at 100, both returning true. A body in memory can be moved in
// even when the source cannot seek.
bool jp2_input_box::seek(int offset) {
  if (!is_open || is_locked)
    jp2_raise(
        "Attempting to seek inside a JP2 box which is not open, or is sharing "
        "its read pointer with an open sub-box.");
  if (contents == nullptr && (is_closing || src == nullptr || !src->seekable))
    return false;
  int64_t target = int64_t(contents_start) + offset;
  int64_t end = runs_to_end ? RVU_OPEN_END - 1 : contents_end;
  if (target > end) target = end;
  if (target < contents_start) target = contents_start;
  // Only a move back lifts the mark that a sub-box running to the end of the source has set.
  if (target < position) at_end = false;
  position = int(target);
  partial_bytes = 0;
  return true;
}

// pos is relative to the returned pointer and lim points one past the last body byte; both stay
// untouched when the body is not in memory.
rvu_byte* jp2_input_box::access_memory(int& pos, rvu_byte*& lim) {
  if (contents == nullptr) return nullptr;
  pos = position - contents_start;
  lim = contents + (contents_end - contents_start);
  return contents;
}

// Returns false when body bytes were left unread, a word was half read or the cached contents are
// incomplete, but closes the box all the same.
bool jp2_input_box::close() {
  if (!is_open) return true;
  bool result = true;
  // Must come before is_open is cleared, because contents_complete answers true for a closed box.
  if (has_cache() && !is_closing && !contents_complete()) result = false;
  is_open = false;
  box_type = 0;
  capabilities = 0;
  if (!runs_to_end && position < contents_end) {
    position = contents_end;
    result = false;
  }
  if (partial_bytes != 0) result = false;  // a word was left half read
  partial_bytes = 0;
  jp2_input_box* super = super_box;
  if (super != nullptr) super->is_locked = false;
  // A super-box closed before this box (its reader gave up part-way) has no
  // read position left to move on.
  if (super != nullptr && super->is_open) {
    // original_length is the space taken where the header was read, box_length the space in the
    // file. For a 44-byte placeholder of a 1000-byte box the super-box moves on by 44 and its
    // correction grows by 956.
    super->position += original_length;
    int64_t correction =
        int64_t(super->offset_correction) + box_length - original_length;
    if (correction > RVU_OPEN_END || correction < -int64_t(RVU_OPEN_END))
      super->file_offsets_known = false;  // the file layout is lost
    else
      super->offset_correction = int(correction);
    // read_box_header gives up the super-box's end when it meets a placeholder. It is set again
    // here once the sub-boxes have used the super-box up: with an 8-byte header and an
    // original_length of 108, after 100 body bytes.
    if (super->contents_end == RVU_OPEN_END && !super->runs_to_end &&
        super->original_length > 0 &&
        int64_t(super->position) - super->contents_start +
                super->header_length >=
            super->original_length)
      super->contents_end = super->position;
    // A length field of 0 made the addition above move nothing, so the super-box takes over the
    // place where reading stopped, and at_end makes open refuse further sub-boxes.
    if (runs_to_end && original_length == 0) {
      super->position = position;
      super->at_end = true;
    }
  }
  contents = nullptr;
  delete[] owned_contents;
  owned_contents = nullptr;
  return result;
}

// is_closing makes close skip the completeness check, while the super-box is still unlocked and
// advanced. The flag is cleared on both ways out, since the object may be opened again.
bool jp2_input_box::close_detached() {
  is_closing = true;
  bool result;
  try {
    result = close();
  } catch (...) {
    is_closing = false;
    throw;
  }
  is_closing = false;
  return result;
}

// Turns the open box into a view of one tile-header bin, from its first byte. The scope is
// selected at once because the answer comes from it; when the bin is incomplete the result is
// false, yet the box has been switched.
bool jp2_input_box::load_cached_tile_header(int tile_idx, int num_tiles) {
  (void)num_tiles;
  if (!is_open || !has_cache() || codestream_id < 0 || tile_idx < 0) return false;
  contents_bin_class = rvu_core::RVU_TILE_HEADER_BIN;
  contents_bin_id = tile_idx;
  position = contents_start = 0;
  contents_end = RVU_OPEN_END;
  runs_to_end = at_end = false;
  partial_bytes = 0;
  select_scope();
  return src->scope_bin_complete;
}

// No scope is selected here, so true says only that the box was switched; the next read selects
// the bin and may return few bytes or none.
bool jp2_input_box::load_cached_precinct(int64_t precinct_id) {
  if (!is_open || !has_cache() || codestream_id < 0) return false;
  contents_bin_class = rvu_core::RVU_PRECINCT_BIN;
  contents_bin_id = int(precinct_id & 0x7FFFFFFF);
  position = contents_start = 0;
  contents_end = RVU_OPEN_END;
  runs_to_end = at_end = false;
  partial_bytes = 0;
  return true;
}

// The limit is exclusive: a first id of 5 and a limit of 8 admit 5, 6 and 7. With `check` the main
// header's bin must also be complete, though the box is switched either way.
bool jp2_input_box::select_codestream(int id, bool check) {
  if (!is_open || !has_cache() || box_type != jp2_codestream_4cc ||
      id < first_codestream_id || id >= codestream_id_limit)
    return false;
  codestream_id = id;
  contents_bin_class = rvu_core::RVU_MAIN_HEADER_BIN;
  contents_bin_id = 0;
  position = contents_start = 0;
  contents_end = RVU_OPEN_END;
  runs_to_end = at_end = false;
  partial_bytes = 0;
  if (!check) return true;
  select_scope();
  return src->scope_bin_complete;
}

// A box that runs to the end is measured up to position, so its length grows as it is read.
// Otherwise contents from 108 to 208 behind an 8-byte header give 208 + 8 - 108 = 108.
int jp2_input_box::get_box_length() const {
  if (!is_open) return 0;
  int64_t len = int64_t(runs_to_end ? position : contents_end) + header_length -
                contents_start;
  return len > RVU_OPEN_END ? RVU_OPEN_END : int(len);
}

int jp2_input_box::get_remaining() const {
  if (runs_to_end || contents_end == RVU_OPEN_END) return -1;
  // The bytes of a half-read word are already behind `position`.
  return contents_end - position + partial_bytes;
}

bool jp2_input_box::contents_complete() { return contents_complete(0); }

bool jp2_input_box::contents_complete(int depth) {
  if (!has_cache() || !is_open) return true;
  // Placeholders can make boxes nest without end; such data never complete.
  if (depth > 32) return false;
  if (contents_bin_class != rvu_core::RVU_META_BIN) return true;
  select_scope();
  // An incomplete bin will do as long as its length reaches the end of this box.
  if (!src->scope_bin_complete &&
      (runs_to_end || contents_end == RVU_OPEN_END ||
       src->scope_bin_length < contents_end))
    return false;
  if (!jp2_is_superbox(box_type) || is_locked) return true;
  // A super-box is complete when every sub-box is.
  jp2_input_box copy;
  copy.fork(*this);
  copy.seek(0);
  bool complete = true;
  // Declared after `copy` so that it is destroyed first if something throws, because closing an
  // open sub-box writes to its super-box.
  jp2_input_box sub;
  while (complete && sub.open(&copy)) {
    complete = sub.contents_complete(depth + 1);
    // A plain close would call contents_complete again from depth 0, repeating the walk and
    // escaping the depth limit.
    sub.close_detached();
  }
  copy.close_detached();
  return complete;
}

// Bytes that have arrived stay in scratch when the data run short: a call that gets 3 returns
// false, and the next asks for the missing 1. A single byte left by read_word16 becomes the first
// byte of the word.
bool jp2_input_box::read_word32(uint32_t& word) {
  if (partial_bytes != 0 && !partial_is_word32 && partial_bytes >= 2)
    partial_bytes = 0;
  partial_is_word32 = true;
  while (partial_bytes < 4) {
    int got = read(scratch + partial_bytes, 4 - partial_bytes);
    if (got <= 0) return false;
    partial_bytes += got;
  }
  word = (uint32_t(scratch[0]) << 24) | (uint32_t(scratch[1]) << 16) |
         (uint32_t(scratch[2]) << 8) | uint32_t(scratch[3]);
  partial_bytes = 0;
  return true;
}

bool jp2_input_box::read_word16(uint16_t& word) {
  if (partial_bytes != 0 && partial_is_word32)
    jp2_raise(
        "Attempting to read a 2-byte word from a JP2 box, after first reading "
        "a partial 4-byte word!");
  partial_is_word32 = false;
  while (partial_bytes < 2) {
    int got = read(scratch + partial_bytes, 2 - partial_bytes);
    if (got <= 0) return false;
    partial_bytes += got;
  }
  word = uint16_t((scratch[0] << 8) | scratch[1]);
  partial_bytes = 0;
  return true;
}

// Everything but the body, the capabilities and the nesting: a copied box
// stands on its own, with no super-box and no open sub-box.
void jp2_input_box::copy_state(const jp2_input_box& donor) {
  std::memcpy(scratch, donor.scratch, sizeof(scratch));
  locator_pos = donor.locator_pos;
  header_bin_id = donor.header_bin_id;
  header_bin_pos = donor.header_bin_pos;
  src = donor.src;
  box_type = donor.box_type;
  box_length = donor.box_length;
  header_length = donor.header_length;
  offset_correction = donor.offset_correction;
  original_length = donor.original_length;
  contents_start = donor.contents_start;
  contents_end = donor.contents_end;
  contents_bin_id = donor.contents_bin_id;
  first_codestream_id = donor.first_codestream_id;
  codestream_id_limit = donor.codestream_id_limit;
  contents_bin_class = donor.contents_bin_class;
  file_offsets_known = donor.file_offsets_known;
  runs_to_end = donor.runs_to_end;
  at_end = donor.at_end;
  position = donor.position;
  codestream_id = donor.codestream_id;
  partial_bytes = donor.partial_bytes;
  partial_is_word32 = donor.partial_is_word32;
  is_withheld = donor.is_withheld;
  super_box = nullptr;
  is_locked = false;
}

// The donor is closed, so its super-box is unlocked and moves on while this box continues from the
// same position.
void jp2_input_box::transplant(jp2_input_box& donor) {
  if (is_open || !donor.is_open)
    jp2_raise(
        "Attempting to invoke `jp2_input_box::transplant' on a box which is "
        "currently open, or using a donor which is not currently open.");
  copy_state(donor);
  capabilities = donor.capabilities;
  contents = donor.contents;
  owned_contents = donor.owned_contents;
  is_open = true;
  // Cleared before the close, which would otherwise free the body now held here.
  donor.contents = nullptr;
  donor.owned_contents = nullptr;
  donor.close();
}

void jp2_input_box::fork(jp2_input_box& donor) {
  if (is_open || !donor.is_open)
    jp2_raise(
        "Attempting to invoke `jp2_input_box::fork' on a box which is "
        "currently open, or using a forking source which is not currently "
        "open.");
  copy_state(donor);
  contents = nullptr;
  owned_contents = nullptr;
  capabilities = donor.capabilities & ~rvu_core::RVU_SOURCE_CAP_IN_MEMORY;
  if (donor.contents != nullptr) {
    // A borrowed body stays shared only while the donor owns none; an owned
    // body is copied so that each box frees its own.
    int len = donor.contents_end - donor.contents_start;
    if (donor.owned_contents != nullptr) {
      owned_contents = new rvu_byte[size_t(len > 0 ? len : 1)];
      if (len > 0) std::memcpy(owned_contents, donor.contents, size_t(len));
      contents = owned_contents;
    } else {
      contents = donor.contents;
    }
    capabilities |= rvu_core::RVU_SOURCE_CAP_IN_MEMORY;
  }
  // Set last, so that a failed allocation leaves this box closed.
  is_open = true;
}

// Brings the whole body into memory and restores the read position. `buf` is used when it can hold
// the body and must then stay valid while the box uses it; otherwise the box allocates a buffer
// and frees it in close.
bool jp2_input_box::load_contents(int max_bytes, rvu_byte* buf, int buf_len) {
  if (contents != nullptr) return true;
  if (!is_open || has_cache() || is_closing || is_locked) return false;
  // seek drops a half-read word, so the place to return to is that word's first byte: with
  // contents at 100, position 107 and 3 bytes held, it is 4.
  int saved = position - partial_bytes - contents_start;
  if (position != contents_start && !seek(0)) return false;
  if (runs_to_end) {
    if (src->fp == nullptr) return false;
    if (std::fseek(src->fp, 0, SEEK_END) != 0) return false;
    long file_len = std::ftell(src->fp);
    // Measuring the file moved its pointer without read knowing; -1 makes the next read seek.
    src->last_read_pos = -1;
    if (file_len < contents_start || file_len >= RVU_OPEN_END) return false;
    contents_end = int(file_len);
    runs_to_end = false;
    box_length = contents_end - contents_start + header_length;
  }
  int body_len = contents_end - contents_start;
  if (body_len > max_bytes) return false;
  rvu_byte* buffer = buf;
  rvu_byte* owned = nullptr;
  if (buffer == nullptr || buf_len < body_len) {
    owned = new rvu_byte[size_t(body_len > 0 ? body_len : 1)];
    buffer = owned;
  }
  int total = 0;
  try {
    while (total < body_len) {
      int got = read(buffer + total, body_len - total);
      if (got <= 0) break;
      total += got;
    }
  } catch (...) {
    delete[] owned;
    throw;
  }
  // A source that ends early shortens the box to what arrived. contents is set only after the
  // loop, because read would otherwise copy from the unfilled buffer.
  contents_end = contents_start + total;
  contents = buffer;
  owned_contents = owned;
  capabilities = rvu_core::RVU_SOURCE_CAP_IN_MEMORY |
                 rvu_core::RVU_SOURCE_CAP_SEEKABLE |
                 rvu_core::RVU_SOURCE_CAP_SEQUENTIAL;
  at_end = false;
  seek(saved);
  return true;
}

}  // namespace rvu_supp
