/*
 * Supplies code-stream bytes through a window between `next` and `end`, which is refilled from a
 * compressed source or a chain of cells when it runs dry. Reading and skipping share one transfer
 * loop; while marker catching is on, that loop passes each byte to a look-ahead that throws a
 * marker code as an int. The source-backed input adds seeks, reads aside from the sequence, and a
 * byte limit that is stretched by whatever is consumed in uncounted sections. Running out is a
 * state, `exhausted`, and gives short counts; a seek, a cache load or appended bytes can lift it.
 */
#include "core/jpeg2000/codestream/rv_input.h"

#include <cstring>

#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

using namespace rvu_core;

// ---- rv_input ----------------------------------------------------------------

void rv_input::catch_marker(uint8_t b) {
  // Codes from FF90 up are candidates, so FF 8F stays data. `last_was_ff` outlives the call, so a
  // pair split by a refill or by two reads is still seen.
  if (!last_was_ff || b < 0x90) {
    last_was_ff = (b == 0xFF);
    return;
  }
  const int code = 0xFF00 | b;
  catching = false;  // the look-ahead reads plain bytes
  // The code is put back before the throw, so the next read starts at the marker. Catching stays
  // off after a throw, which lets the marker be read as plain bytes.
  if (reject_all) {
    unget_word(code);
    throw int(code);
  }
  // These two count as markers only with their fixed segment length behind them: FF 91 00 04
  // throws, while after FF 91 00 05 the length bytes are put back and delivered as data.
  if (code == RVU_SOT || code == RVU_SOP) {
    uint8_t l1 = 0, l2 = 0;
    int got = 0;
    if (get_byte(l1)) {
      got = 1;
      if (get_byte(l2)) got = 2;
    }
    if (got < 2) {
      // The failed look-ahead set the flag. It is cleared so that a length byte put back can still
      // be read; if nothing is left, the next refill sets it again.
      exhausted = false;
      if (got == 1) unget_byte(l1);
    } else {
      const int length = (l1 << 8) | l2;
      unget_word(length);
      if ((code == RVU_SOP && length == 4) || (code == RVU_SOT && length == 10)) {
        unget_word(code);
        throw int(code);
      }
    }
  }
  catching = true;
  // A second FF may itself begin a pair: in FF FF 91 the marker is found at the third byte.
  last_was_ff = (b == 0xFF);
}

int rv_input::transfer(uint8_t* dest, int count, bool copy) {
  if (exhausted || count <= 0) return 0;
  int done = 0;
  while (done < count && !exhausted) {
    if (next == end && !refill()) break;
    if (catching) {  // byte by byte: the look-ahead may refill the buffer
      // Both pointers are looked at afresh for each byte, because the look-ahead can replace the
      // buffer or step back in it.
      while (done < count && next < end) {
        const uint8_t b = *next++;
        if (copy) dest[done] = b;
        done++;
        catch_marker(b);
      }
      continue;
    }
    int n = int(end - next);
    if (n > count - done) n = count - done;
    {
      if (copy) std::memcpy(dest + done, next, size_t(n));
      next += n;
      done += n;
    }
  }
  return done;
}

int rv_input::read_bytes(uint8_t* dest, int count) {
  return transfer(dest, count, true);
}

int rv_input::skip_bytes(int count) { return transfer(nullptr, count, false); }

// `cell` and `used` are the caller's cursor, so a later call goes on where this one stopped.
// `cell` moves to the last cell of the chain; the caller must hold on to the head itself.
int rv_input::read_into_cells(rv_cell*& cell, int& used, rv_cell_user* user,
                              int count) {
  if (exhausted || count <= 0) return 0;
  int done = 0;
  while (done < count) {
    // A new cell is taken when another byte is wanted, not when the old one fills, so `used` can
    // come back equal to RV_CELL_PAYLOAD. The cell is taken before reading and may stay empty if
    // the input ends there.
    if (used >= RV_CELL_PAYLOAD || cell == nullptr) {
      rv_cell* c = user->get_cell();
      if (cell != nullptr) cell->next = c;
      cell = c;
      used = 0;
    }
    int want = RV_CELL_PAYLOAD - used;
    if (want > count - done) want = count - done;
    const int got = transfer(cell->payload + used, want, true);
    used += got;
    done += got;
    if (got < want) break;
  }
  return done;
}

// ---- rv_compressed_input -----------------------------------------------------

rv_compressed_input::rv_compressed_input(rvu_compressed_source* src)
    : source(src), capabilities(src->get_capability_flags()) {
  // Memory is read in place, so the source's block must stay valid while this input is in use. If
  // the block fails the checks, the input falls back to buffered reads.
  if (capabilities & RVU_SOURCE_CAP_IN_MEMORY) {
    int pos = 0;
    rvu_byte* lim = nullptr;
    rvu_byte* mem = source->access_memory(pos, lim);
    if (mem != nullptr && lim != nullptr && lim >= mem + pos && pos >= 0) {
      memory_mode = true;
      memory_start = mem;
      next = mem + pos;
      end = lim;
      last_load = int(end - next);
    }
  }
}

// Does one read into the start of the buffer; `buffer_position` must already be the offset of its
// first byte. A short read is accepted, and zero bytes or an error means the end. `last_load`
// keeps the true fill even when `end` is clipped later.
int rv_compressed_input::load(int max_bytes) {
  int n = max_bytes > 0 ? source->read(buffer, max_bytes) : 0;
  if (n < 0) n = 0;
  if (n > max_bytes) n = max_bytes;
  last_load = n;
  next = buffer;
  end = buffer + n;
  if (n == 0) exhausted = true;
  return n;
}

bool rv_compressed_input::refill() {
  if (memory_mode) {
    exhausted = true;
    return false;
  }
  // A buffer clipped to the limit counts only up to the clip.
  uint8_t* const old_end = end;
  buffer_position += int(end - buffer);
  next = end = buffer;
  saved_end = nullptr;
  if (cached) return load(512) > 0;
  // The section's bytes in the old buffer are credited before it is overwritten: a section begun
  // at byte 500 of a 512-byte buffer adds 12, then continues from the buffer's start.
  if (uncounted_start != nullptr) {
    allowance += int(old_end - uncounted_start);
    uncounted_start = buffer;
    return load(512) > 0;
  }
  // With limit 1000, allowance 20 and position 1000, 20 bytes may still be loaded.
  const int64_t available = int64_t(limit) + allowance - buffer_position;
  if (available < 1) {
    exhausted = true;
    last_load = 0;
    return false;
  }
  return load(available < 512 ? int(available) : 512) > 0;
}

namespace {

// Seeks the source; one that refuses is in error.
void seek_source(rvu_compressed_source* source, int offset) {
  if (source->seek(offset)) return;
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Attempting to seek inside a compressed data source which does "
         "not appear to support seeking.  The source may have been "
         "implemented incorrectly.";
  }
  rv_error_ended();
}

}  // namespace

// Tries the cheap routes first: staying put, moving the pointer in memory, or reusing the loaded
// buffer. Only then does it seek the source and load again. An offset at or past the reach is no
// error but leaves the input exhausted.
void rv_compressed_input::seek_to(int offset) {
  // Negative offsets name cached precincts: -1 asks for number 0, -5 for number 4.
  if (offset < 0) {
    cached = true;
    next = end = buffer;
    buffer_position = 0;
    last_load = 0;
    saved_end = nullptr;
    if (!source->load_cached_precinct(-int64_t(offset) - 1)) {
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Attempting to load cached precinct packets from a compressed "
             "data source which does not appear to support caching.  It is "
             "possible that the source has been incorrectly implemented.";
      }
      rv_error_ended();
    }
    exhausted = false;
    load(512);
    return;
  }
  const int current = get_offset();
  // Positions in cached data count from 0, so an equal number there is not the same place.
  if (offset == current && !cached) return;
  if (current - 1 > furthest) furthest = current - 1;
  saved_end = nullptr;
  // Bytes of uncounted sections passed so far extend the limit; inside a
  // section nothing limits the seek.
  const int64_t reach = (uncounted_start != nullptr) ? int64_t(0x7FFFFFFF)
                                                      : int64_t(limit) + allowance;
  if (offset >= reach) {
    exhausted = true;
    if (!memory_mode) {
      // Parking at the reach lets skip_bytes() count just the bytes up to it.
      buffer_position = int(reach);
      next = end = buffer;
      last_load = 0;
    }
    return;
  }
  exhausted = false;
  if (memory_mode) {
    const int size = int(end - memory_start);
    if (offset > size) {
      next = end;
      exhausted = true;
    } else {
      next = memory_start + offset;
    }
    return;
  }
  // Tested against `last_load`, not `end`, because bytes behind a clip are still in the buffer.
  // With position 1000 and 512 bytes loaded, offsets 1000 to 1511 need no source access.
  if (!cached && offset >= buffer_position && offset < buffer_position + last_load) {
    next = buffer + (offset - buffer_position);
    end = buffer + last_load;
    if (uncounted_start == nullptr) clip_to_limit();  // the limit still holds
    return;
  }
  if (uncounted_start != nullptr) {
    // Credits what the seek passes over inside the section: from a start at 1100 to offset 2000
    // adds 900. A backward seek credits nothing.
    const int64_t covered =
        int64_t(offset) - (buffer_position + int(uncounted_start - buffer));
    if (covered > 0) allowance += int(covered);
    uncounted_start = buffer;
  }
  cached = false;
  buffer_position = offset;
  next = end = buffer;
  last_load = 0;
  seek_source(source, offset);
  const int64_t room = (uncounted_start != nullptr) ? 512 : int64_t(limit) + allowance - offset;
  load(room < 512 ? int(room) : 512);
}

int rv_compressed_input::skip_bytes(int count) {
  if (count <= 0 || exhausted) return 0;
  // Catching rules out the seek, since markers among the skipped bytes must be seen.
  if (!catching && (capabilities & RVU_SOURCE_CAP_SEEKABLE) && !cached) {
    const int from = get_offset();
    int64_t to = int64_t(from) + count;
    // A sum that wrapped negative would be taken by seek_to() for a cached precinct.
    if (to > 0x7FFFFFFF) to = 0x7FFFFFFF;
    seek_to(int(to));
    const int moved = get_offset() - from;
    return moved > 0 ? moved : 0;
  }
  return rv_input::skip_bytes(count);
}

// Reads up to the plain limit, without the allowance. In memory the read position is untouched;
// otherwise the buffer is dropped and the position ends behind the bytes read, so a caller that
// wants to go on must seek back, as reaches() does.
int rv_compressed_input::read_at(int offset, uint8_t* dest, int count) {
  const int64_t room = int64_t(limit) - offset;
  if (cached || offset < 0 || room <= 0 || count <= 0) return 0;
  if (room < count) count = int(room);
  if (memory_mode) {
    const uint8_t* true_end = (saved_end != nullptr) ? saved_end : end;
    const int64_t there = int64_t(true_end - memory_start) - offset;
    if (there <= 0) return 0;
    if (there < count) count = int(there);
    std::memcpy(dest, memory_start + offset, size_t(count));
    return count;
  }
  const int current = get_offset();
  if (current - 1 > furthest) furthest = current - 1;
  saved_end = nullptr;
  next = end = buffer;
  last_load = 0;
  buffer_position = offset;
  seek_source(source, offset);
  int got = 0;
  while (got < count) {
    const int n = source->read(dest + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  buffer_position = offset + got;
  exhausted = false;
  return got;
}

// Probes the last byte wanted: for 100 it reads byte 99, then returns to the old position. Without
// seeking it can vouch only for bytes already passed.
bool rv_compressed_input::reaches(int64_t offset) {
  if (offset <= 0 || cached) return true;
  if (memory_mode) {
    const uint8_t* true_end = (saved_end != nullptr) ? saved_end : end;
    return offset <= true_end - memory_start;
  }
  const int at = get_offset();
  if (offset > 0x7FFFFFFF || !can_seek()) return offset <= at;
  const bool was_exhausted = exhausted;
  uint8_t b = 0;
  const bool there = read_at(int(offset - 1), &b, 1) == 1;
  seek_to(at);
  // The seek back may have cleared the flag.
  if (was_exhausted) exhausted = true;
  return there;
}

int rv_compressed_input::get_furthest_position() {
  if (cached) return 0;
  const int current = get_offset();
  if (current - 1 > furthest) furthest = current - 1;
  return furthest + 1;
}

// The false return means that a caching source did not deliver this header; a source without
// caching is an error instead.
bool rv_compressed_input::load_tile_header_cache(int tile_idx, int num_tiles) {
  cached = true;
  next = end = buffer;
  buffer_position = 0;
  last_load = 0;
  saved_end = nullptr;
  if (source->load_cached_tile_header(tile_idx, num_tiles)) {
    exhausted = false;
    load(512);
    return true;
  }
  if (!(capabilities & RVU_SOURCE_CAP_CACHED)) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Attempting to load cached tile header data from a compressed data "
           "source which does not appear to support caching.  It is possible "
           "that the source has been incorrectly implemented.";
    }
    rv_error_ended();
  }
  exhausted = true;
  return false;
}

void rv_compressed_input::set_limit(int new_limit) {
  limit = new_limit < 0 ? 0 : new_limit;
  // The limit is an absolute offset, so credit gathered under the old one no longer applies.
  allowance = 0;
  if (uncounted_start == nullptr) clip_to_limit();
}

void rv_compressed_input::begin_uncounted() {
  uncounted_start = next;
  if (saved_end != nullptr) {
    // Bytes hidden by the clip become readable again, since the limit does not hold inside a
    // section.
    end = saved_end;
    saved_end = nullptr;
    if (next < end) exhausted = false;
  }
}

void rv_compressed_input::end_uncounted() {
  if (uncounted_start == nullptr) return;
  // Earlier buffers of the section were credited by refill(). In total, a 300-byte section moves a
  // limit of 1000 to offset 1300.
  allowance += int(next - uncounted_start);
  uncounted_start = nullptr;
  clip_to_limit();
}

void rv_compressed_input::limit_packet_bytes(bool open) {
  if (open) {
    if (uncounted_start != nullptr) return;  // already inside a section
    // Remembers that the section was opened here, so that closing does not end one begun
    // elsewhere.
    window_open = true;
    begin_uncounted();
  } else if (window_open) {
    window_open = false;
    end_uncounted();
  }
}

int rv_compressed_input::take_span(int n, int& address) {
  address = get_offset();
  if (n <= 0 || exhausted) return 0;
  // Read through (not sought past) outside memory, so that only bytes
  // really there are counted.
  if (catching || !memory_mode) return rv_input::skip_bytes(n);
  const int avail = int(end - next);
  if (n > avail) {
    next = end;
    exhausted = true;
    return avail;
  }
  next += n;
  return n;
}

void rv_compressed_input::clip_to_limit() {
  if (memory_mode || cached) return;
  const int64_t room = int64_t(limit) + allowance - buffer_position;
  // Working from the unclipped end makes repeated calls harmless and lets a raised limit uncover
  // bytes. With 1200 allowed, position 1000 and 512 loaded, `end` goes to byte 200 of the buffer.
  uint8_t* const true_end = (saved_end != nullptr) ? saved_end : end;
  if (room >= int64_t(true_end - buffer)) {
    end = true_end;
    saved_end = nullptr;
    return;
  }
  uint8_t* clip = buffer + (room > 0 ? room : 0);
  saved_end = true_end;
  if (next >= clip) {
    // The read pointer is already past the clip, so the window is made empty rather than negative.
    end = next;
    exhausted = true;
  } else {
    end = clip;
  }
}

// ---- rv_pph_input ------------------------------------------------------------

rv_pph_input::~rv_pph_input() { user->give_back_chain(first); }

void rv_pph_input::append_bytes(const uint8_t* bytes, int count) {
  if (count <= 0) return;
  if (first == nullptr) {
    first = read_cell = last_cell = user->get_cell();
    read_pos = last_fill = 0;
  }
  while (count > 0) {
    if (last_fill == RV_CELL_PAYLOAD) {
      rv_cell* c = user->get_cell();
      last_cell->next = c;
      last_cell = c;
      last_fill = 0;
    }
    int n = RV_CELL_PAYLOAD - last_fill;
    if (n > count) n = count;
    std::memcpy(last_cell->payload + last_fill, bytes, size_t(n));
    last_fill += n;
    bytes += n;
    count -= n;
  }
  // Bytes may arrive after the reader ran dry; clearing the flag lets refill() be tried again.
  if (next == end) exhausted = false;
}

bool rv_pph_input::refill() {
  if (first == nullptr) {
    exhausted = true;
    return false;
  }
  int n = 0;
  while (n < 506) {
    // Cells before the last are full; the last is valid up to `last_fill`.
    const int limit = (read_cell == last_cell) ? last_fill : RV_CELL_PAYLOAD;
    if (read_pos >= limit) {
      // The cursor stays in the last cell, so bytes appended there later are picked up by the next
      // refill.
      if (read_cell == last_cell || read_cell->next == nullptr) break;
      read_cell = read_cell->next;
      read_pos = 0;
      continue;
    }
    int take = limit - read_pos;
    if (take > 506 - n) take = 506 - n;
    std::memcpy(buffer + n, read_cell->payload + read_pos, size_t(take));
    read_pos += take;
    n += take;
  }
  next = buffer;
  end = buffer + n;
  if (n == 0) {
    exhausted = true;
    return false;
  }
  return true;
}

}  // namespace rv_core_local
