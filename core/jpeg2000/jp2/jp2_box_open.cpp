// Opening JP2 boxes: header parsing, placeholders, sub-boxes and locators.
#include <algorithm>
#include <cstring>

#include "core/jpeg2000/jp2/jp2_family.h"

namespace rvu_supp {

namespace {

// Opens boxes by locator, as the next sub-box of a super-box, as the next box after a closed one,
// or, from a file, over a given byte range. Except for the last, each way sets where the header
// lies (locator_pos for a file, header_bin_id and header_bin_pos for a cache) and calls
// parse_box_header, which settles type, lengths and body bounds. box_length counts in the file's
// layout and original_length in the layout the header was read from; they part when a placeholder
// stands in for a box. Boxes whose body is withheld are skipped or refused.
const char* const illegal_length = "Illegal box length field encountered in JP2 file.";

uint32_t be32(const rvu_byte* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
         (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads a box length that may be followed by an extended length (when it is
// 1) from the box; the 64-bit form must fit in 32 bits.  False when the data
// end first.
bool finish_length(jp2_input_box* box, uint32_t& length, int& hdr_len,
                   rvu_byte* tmp) {
  // An ordinary length of 300 leaves 8 here. A length of 1 followed by the words 0 and 300 gives a
  // length of 300 and a header of 16.
  hdr_len = 8;
  if (length != 1) return true;
  hdr_len = 16;
  if (box->read(tmp, 8) < 8) return false;
  if (be32(tmp) != 0) jp2_raise(illegal_length);
  length = be32(tmp + 4);
  return true;
}

}  // namespace

// With is_closing set, close skips the completeness check and so reads nothing from the source. An
// open box still unlocks and advances its super-box here, so the super-box must outlive it.
jp2_input_box::~jp2_input_box() noexcept(false) {
  is_closing = true;
  close();
  is_closing = false;
}

// Leaves src, super_box and the header's location alone, because open and open_next go on from
// them when they parse another header.
void jp2_input_box::reset_header() {
  is_open = false;
  box_type = 0;
  box_length = header_length = original_length = 0;
  contents_start = contents_end = 0;
  first_codestream_id = codestream_id_limit = codestream_id = -1;
  runs_to_end = at_end = file_offsets_known = false;
  is_withheld = false;
  contents = nullptr;
  partial_bytes = 0;
}

void jp2_input_box::set_open_capabilities() {
  capabilities = rvu_core::RVU_SOURCE_CAP_SEQUENTIAL;
  if (has_cache() && box_type == jp2_codestream_4cc)
    capabilities = rvu_core::RVU_SOURCE_CAP_CACHED;
  if (src->seekable) capabilities |= rvu_core::RVU_SOURCE_CAP_SEEKABLE;
  // Tested last because a body in memory replaces whatever the source offers.
  if (contents != nullptr)
    capabilities = rvu_core::RVU_SOURCE_CAP_IN_MEMORY |
                   rvu_core::RVU_SOURCE_CAP_SEEKABLE |
                   rvu_core::RVU_SOURCE_CAP_SEQUENTIAL;
}

bool jp2_input_box::parse_box_header(bool want_original) {
  if (is_closing) return false;
  // Whatever stops the header (bad data, a source error) leaves the box
  // closed.
  try {
    return read_box_header(want_original);
  } catch (...) {
    reset_header();
    throw;
  }
}

bool jp2_input_box::read_box_header(bool want_original) {
  reset_header();
  file_offsets_known = (locator_pos >= 0);
  if (has_cache()) {
    position = header_bin_pos;
    contents_bin_id = header_bin_id;
    contents_bin_class = rvu_core::RVU_META_BIN;
  } else {
    contents_bin_id = -1;
    contents_bin_class = -1;
    position = locator_pos;
    if (position < 0) return false;
  }
  // read refuses a closed box, so the box counts as open while its header is still being parsed;
  // the failing exits reset it.
  is_open = true;
  contents_start = position;
  contents_end = rvu_core::RVU_OPEN_END;
  if (super_box != nullptr) {
    if (super_box->contents != nullptr && !has_cache())
      contents = super_box->contents + (position - super_box->contents_start);
    if (super_box->contents_end != rvu_core::RVU_OPEN_END &&
        !super_box->runs_to_end)
      contents_end = super_box->contents_end;
  }
  // While parsing, reads run through this box's own read with the bounds
  // inherited from the super-box.
  rvu_byte* body = contents;
  contents = nullptr;
  rvu_byte* mem = body;
  // mem moves on with position, so after the header it points at the first body byte, which is
  // where contents is set below.
  auto read_header_bytes = [&](rvu_byte* dst, int n) -> int {
    if (mem == nullptr) return read(dst, n);
    int avail = contents_end - position;
    if (n > avail) n = avail;
    if (n <= 0) return 0;
    std::memcpy(dst, mem, size_t(n));
    mem += n;
    position += n;
    return n;
  };
  rvu_byte hdr[16];
  // Too few bytes for a header is the normal end of a run of boxes, so it gives false and not an
  // error.
  if (read_header_bytes(hdr, 8) < 8) {
    reset_header();
    return false;
  }
  uint32_t length = be32(hdr);
  box_type = be32(hdr + 4);
  // Placeholders stand in for boxes held in other data-bins; only a caching
  // source has those, so elsewhere "phld" is an ordinary box.
  const bool placeholder = (box_type == jp2_placeholder_4cc) && has_cache();
  if (placeholder) {
    contents_end = rvu_core::RVU_OPEN_END;
    // The super-box's end is given up along with this box's; close sets it again once the
    // super-box's original_length is used up.
    if (super_box != nullptr) super_box->contents_end = rvu_core::RVU_OPEN_END;
    // 28 is the 8-byte header plus the 20 bytes that read_placeholder_header reads first. The test
    // also turns away the special lengths 0 and 1.
    if (length < 28) {
      jp2_raise(
          "Illegal placeholder box encountered.  Placeholders must not use the "
          "extended length field and must have a length of at least 28 "
          "bytes!");
    }
  }
  header_length = 8;
  if (length == 1) {
    header_length = 16;
    if (read_header_bytes(hdr + 8, 8) < 8) {
      reset_header();
      return false;
    }
    // Only 32-bit positions exist here; keeping the low half would misread
    // every box after this one.
    if (be32(hdr + 8) != 0) jp2_raise(illegal_length);
    length = be32(hdr + 12);
  }
  int64_t super_end = rvu_core::RVU_OPEN_END;
  if (super_box != nullptr && !super_box->runs_to_end &&
      super_box->contents_end != rvu_core::RVU_OPEN_END &&
      !placeholder)
    super_end = super_box->contents_end;
  int64_t header_start = int64_t(position) - header_length;
  runs_to_end = (length == 0);
  if (runs_to_end && (body != nullptr || super_end != rvu_core::RVU_OPEN_END)) {
    // Inside a super-box of known extent the box ends where the super-box
    // ends.
    length = uint32_t(super_end - header_start);
    runs_to_end = false;
  }
  int64_t body_length = int64_t(length) - header_length;
  if (!runs_to_end) {
    // Worked in 64 bits so that a large length cannot wrap before it is compared. With an 8-byte
    // header a length of 8 gives an empty body and passes, while 5 gives -3 and raises; a body may
    // end exactly where the super-box does.
    int64_t end = int64_t(position) + body_length;
    if (body_length < 0 || length > uint32_t(rvu_core::RVU_OPEN_END) ||
        end >= rvu_core::RVU_OPEN_END ||
        (!placeholder && end > super_end))
      jp2_raise(illegal_length);
  }
  box_length = int(length);
  original_length = int(length);
  if (!placeholder) {
    contents_start = position;
    contents_end = runs_to_end ? rvu_core::RVU_OPEN_END
                               : int(int64_t(position) + body_length);
    if (body != nullptr) contents = mem;
    return true;
  }
  return read_placeholder_header(want_original) != 0;
}

// The body of a placeholder: the original box, or a stream equivalent, or a
// code-stream equivalent, held in other data-bins.  Returns 0 when the data
// end first (the box is reset).
int jp2_input_box::read_placeholder_header(bool want_original) {
  rvu_byte buf[20];
  if (read(buf, 20) < 20) {
    reset_header();
    return 0;
  }
  // The flags decide what the rest of the body means: bit 0 says that the original can be read,
  // bit 1 that there is a stream equivalent, bit 2 a code-stream equivalent, and bit 3 that a
  // count follows the code-stream id.
  uint32_t flags = be32(buf);
  int orig_bin_id = int(be32(buf + 8) & 0x7FFFFFFF);
  uint32_t orig_length = be32(buf + 12);
  uint32_t orig_type = be32(buf + 16);
  int orig_hdr_len = 8;
  rvu_byte tmp[16];
  if (!finish_length(this, orig_length, orig_hdr_len, tmp)) {
    reset_header();
    return 0;
  }
  if (orig_length != 0 && int64_t(orig_length) < orig_hdr_len)
    jp2_raise(illegal_length);
  // In the file's layout the box occupies the original box's length; in the
  // data-bin it occupies the placeholder's.
  box_length = int(orig_length & 0x7FFFFFFF);
  header_length = orig_hdr_len;
  // The original is taken when the caller wants it and it is there, or when there is no
  // equivalent. find_cached_locator asks for it because it walks by the file's layout.
  if ((want_original && (flags & 1)) || !(flags & 6)) {
    contents_bin_id = orig_bin_id;
    position = contents_start = 0;
    box_type = orig_type;
    // With no original and no equivalent to read, the box gets type 0 and an empty body, and
    // is_withheld tells the callers to skip it or raise.
    if (!(flags & 1)) {
      box_type = 0;
      contents_end = 0;
      is_withheld = true;
    } else {
      // An original of 1000 bytes with an 8-byte header has 992 bytes of body. A length of 0 gives
      // -8 and leaves the end open.
      int64_t end = int64_t(orig_length) - orig_hdr_len;
      contents_end = (end < 0 || orig_length > uint32_t(rvu_core::RVU_OPEN_END))
                         ? rvu_core::RVU_OPEN_END
                         : int(end);
    }
    return 1;
  }
  // File positions cannot be worked out inside an equivalent, so its sub-boxes get a locator_pos
  // of -1 from open.
  file_offsets_known = false;
  // These 16 bytes are read even without bit 1, since the code-stream fields come after them.
  if (read(tmp, 16) < 16) {
    reset_header();
    return 0;
  }
  int equiv_bin_id = int(be32(tmp + 4) & 0x7FFFFFFF);
  uint32_t equiv_length = be32(tmp + 8);
  box_type = be32(tmp + 12);
  int equiv_hdr_len = 8;
  if (!finish_length(this, equiv_length, equiv_hdr_len, tmp)) {
    reset_header();
    return 0;
  }
  // Bit 1 or bit 2 is set by now, so without bit 1 there is a code-stream equivalent and
  // is_withheld comes out false; the type is filled in below.
  if (!(flags & 2)) {
    box_type = 0;
    is_withheld = !(flags & 4);
  } else if (equiv_length != 0 && int64_t(equiv_length) < equiv_hdr_len) {
    jp2_raise(
        "Illegal box length field encountered in stream equivalent box header "
        "embedded within a JP2 placeholder box.");
  }
  if (flags & 4) {
    if (read(tmp, 8) < 8) {
      reset_header();
      return 0;
    }
    int id = int(be32(tmp + 4) & 0x7FFFFFFF);
    int count = 1;
    if (flags & 8) {
      if (read(tmp, 4) < 4) {
        reset_header();
        return 0;
      }
      uint32_t c = be32(tmp);
      // The count is cut so that id + count cannot pass RVU_OPEN_END. Id 5 with a count of 3 gives
      // a limit of 8, which lets select_codestream accept 5, 6 and 7.
      count = (c > uint32_t(rvu_core::RVU_OPEN_END - id)) ? rvu_core::RVU_OPEN_END - id
                                                          : int(c);
    }
    first_codestream_id = id;
    codestream_id_limit = int(std::min<int64_t>(int64_t(id) + count,
                                                 rvu_core::RVU_OPEN_END));
    box_type = jp2_codestream_4cc;
    contents_bin_class = rvu_core::RVU_MAIN_HEADER_BIN;
    contents_bin_id = 0;
    codestream_id = id;
    position = contents_start = 0;
    contents_end = rvu_core::RVU_OPEN_END;
  } else {
    position = contents_start = 0;
    contents_bin_id = equiv_bin_id;
    int64_t end = int64_t(equiv_length) - equiv_hdr_len;
    contents_end = (end < 0 || equiv_length > uint32_t(rvu_core::RVU_OPEN_END))
                       ? rvu_core::RVU_OPEN_END
                       : int(end);
  }
  return 1;
}

// Caching sources: finds the data-bin location of the box header at a file
// offset by walking the boxes from the start of the file.
bool jp2_input_box::find_cached_locator(int target) {
  const char* invalid =
      "Invoking `jp2_input_box::open' with a `jp2_locator' object which "
      "references an invalid original file location.";
  jp2_input_box scan;
  scan.src = src;
  int64_t fpos = 0;  // never beyond target while a box is parsed
  scan.header_bin_id = 0;
  scan.header_bin_pos = 0;
  int64_t limit = rvu_core::RVU_OPEN_END;  // end of the box being walked
  for (;;) {
    if (fpos == target) {
      header_bin_id = scan.header_bin_id;
      header_bin_pos = scan.header_bin_pos;
      return true;
    }
    // Passing the target, or the end of the box being walked, means that no box starts at the
    // target.
    if (fpos > target || fpos >= limit) jp2_raise(invalid);
    scan.locator_pos = int(fpos);
    if (!scan.parse_box_header(true)) return false;
    // scan has no super-box to move on, so clearing the flag is enough to ready it for the next
    // header.
    scan.is_open = false;
    int hdr_len = scan.header_length;
    int length = scan.box_length;  // in the file's layout
    if (target < fpos + hdr_len) jp2_raise(invalid);
    if (length < 1 || target < fpos + length) {
      if (length < 1 && !scan.runs_to_end &&
          scan.box_type != jp2_placeholder_4cc)
        jp2_raise(invalid);
      // The target lies inside this box: step into its body.
      if (scan.is_withheld || !scan.file_offsets_known)
        jp2_raise(
            "Unable to dereference file offset in the `jp2_locator' object "
            "supplied to `jp2_input_box::open'.  The server is deliberately "
            "preventing access to the original box in which the file offset "
            "resides.");
      limit = (length < 1) ? rvu_core::RVU_OPEN_END : fpos + length;
      fpos += hdr_len;
      // A placeholder's original lies in another bin, so the walk goes on where its body starts,
      // while fpos only steps over the header. For a target of 508, a 100-byte box at 500 with an
      // 8-byte header is entered and matched at 508.
      scan.header_bin_id = scan.contents_bin_id;
      scan.header_bin_pos = scan.contents_start;
      continue;
    }
    // A 44-byte placeholder for a 1000-byte box moves fpos by 1000 and header_bin_pos by 44.
    fpos += length;
    scan.header_bin_pos += scan.original_length;  // in the data-bin's layout
  }
}

bool jp2_input_box::open(jp2_family_src* family, jp2_locator loc) {
  if (is_open)
    jp2_raise(
        "Attempting to call `jp2_input_box::open' without first closing the "
        "box.");
  src = family;
  super_box = nullptr;
  locator_pos = loc.file_pos;
  header_bin_id = loc.bin_id;
  header_bin_pos = loc.bin_pos;
  offset_correction = 0;
  // A locator with only a file position has to be translated to a bin and a position in it. False
  // means that a header on the way could not be read in full.
  if (has_cache() && header_bin_id < 0) {
    if (locator_pos < 0) return false;
    if (!find_cached_locator(locator_pos)) return false;
  }
  if (!parse_box_header(false)) return false;
  if (withheld()) {
    // Parsing left the box open, so it is reset before the raise. Here a withheld box is an error,
    // because the caller named this very box and passing on to the next would give another one.
    reset_header();
    jp2_raise(
        "Unable to open the box identified by the `jp2_locator' object "
        "supplied to `jp2_input_box::open'.  The server is deliberately "
        "preventing access to the box or any stream equivalent.");
  }
  set_open_capabilities();
  return true;
}

// A box whose body the cache withholds is passed over: the super-box (when
// there is one) advances past it.
void jp2_input_box::skip_withheld_box() {
  is_open = false;
  if (super_box != nullptr) super_box->position += original_length;
}

bool jp2_input_box::open(jp2_input_box* super) {
  if (is_open)
    jp2_raise(
        "Attempting to call `jp2_input_box::open' without first closing the "
        "box.");
  if (super == nullptr || !super->is_open || super->is_locked)
    jp2_raise(
        "Attempting to open a sub-box of a box which is not itself open, or "
        "which has already been locked by another open sub-box which has not "
        "yet been closed.");
  src = super->src;
  super_box = super;
  offset_correction = 0;
  for (;;) {
    if (super->at_end || super->is_closing) return false;
    locator_pos = -1;
    if (super->file_offsets_known) {
      // Placeholders claim their originals' lengths, which need not fit.
      int64_t loc = int64_t(super->locator_pos) + super->header_length +
                    (int64_t(super->position) - super->contents_start) +
                    super->offset_correction;
      if (loc >= 0 && loc < rvu_core::RVU_OPEN_END) locator_pos = int(loc);
    }
    if (has_cache()) {
      if (super->contents_bin_class != rvu_core::RVU_META_BIN)
        jp2_raise(
            "Attempting to open a sub-box of a contiguous codestream box (may "
            "be a stream equivalent contiguous codestream for a real original "
            "box, which might have had sub-boxes), but you should have "
            "checked.");
      header_bin_id = super->contents_bin_id;
      header_bin_pos = super->position;
    } else {
      header_bin_id = -1;
      header_bin_pos = 0;
      // Without a cache, position is already a file offset, so it replaces the value computed
      // above.
      locator_pos = super->position;
    }
    if (!parse_box_header(false)) return false;
    if (!withheld()) break;
    skip_withheld_box();
  }
  // Locked only once a header has parsed, so a failed open leaves the super-box usable. Its
  // position stays put until the sub-box closes and moves it on.
  super->is_locked = true;
  set_open_capabilities();
  return true;
}

bool jp2_input_box::open_next() {
  if (src == nullptr || is_open)
    jp2_raise(
        "You may not use `jp2_input_box::open_next' unless the object has "
        "been previously used to open and then close a box within the "
        "source.");
  // close has already moved the super-box past the last box, so opening in it again finds the next
  // one.
  if (super_box != nullptr) return open(super_box);
  if (is_closing || runs_to_end) return false;
  for (;;) {
    // Without a super-box nothing has moved on yet, so the header's location is stepped here, by
    // box_length in the file and by original_length in the bin.
    if (locator_pos >= 0) {
      int64_t next = int64_t(locator_pos) + box_length;
      if (next >= rvu_core::RVU_OPEN_END) return false;
      locator_pos = int(next);
    }
    if (has_cache()) header_bin_pos += original_length;
    if (!parse_box_header(false)) return false;
    if (!withheld()) break;
    is_open = false;
  }
  set_open_capabilities();
  return true;
}

// Opens a box under the type the caller gives. With a cache the header at `loc` is still read and
// body_len can only shorten the body; otherwise nothing is read, and start and body_len are taken
// as given.
bool jp2_input_box::open_as(uint32_t type, jp2_family_src* family,
                            jp2_locator loc, int start, int body_len) {
  if (is_open)
    jp2_raise(
        "Attempting to call `jp2_input_box::open_as' without first closing "
        "the box.");
  if (family == nullptr)
    jp2_raise(
        "Attempting to call `jp2_input_box::open_as' with a NULL "
        "`jp2_family_src' reference.");
  if (type == 0) return false;
  if (body_len < 0) body_len = 0;
  if (family->cache != nullptr) {
    if (!open(family, loc)) return false;
    box_type = type;
    int64_t end = int64_t(contents_start) + body_len;
    if (end < contents_end) contents_end = int(end);
    return true;
  }
  int64_t end = int64_t(start) + body_len;
  if (start < 0 || end >= rvu_core::RVU_OPEN_END || loc.file_pos > start)
    return false;
  src = family;
  super_box = nullptr;
  // Has to come before the assignments below, several of which it would clear.
  reset_header();
  locator_pos = loc.file_pos;
  header_bin_id = loc.bin_id;
  header_bin_pos = loc.bin_pos;
  contents_bin_id = -1;
  contents_bin_class = -1;
  offset_correction = 0;
  box_type = type;
  // With the header at 200, the body at 208 and a body_len of 50, the header is 8 bytes, the box
  // 58 and its end 258. An unknown header position counts as a header of 0 bytes.
  header_length = (loc.file_pos < 0) ? 0 : start - loc.file_pos;
  box_length = original_length = header_length + body_len;
  position = contents_start = start;
  contents_end = int(end);
  file_offsets_known = true;
  is_open = true;
  capabilities = rvu_core::RVU_SOURCE_CAP_SEQUENTIAL;
  if (src->seekable) capabilities |= rvu_core::RVU_SOURCE_CAP_SEEKABLE;
  return true;
}

}  // namespace rvu_supp
