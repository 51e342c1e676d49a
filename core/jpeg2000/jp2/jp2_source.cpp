/*
 * Walks the top-level boxes of a JP2 file as a resumable state machine. read_header checks the
 * signature, then passes over boxes until the codestream box is reached and leaves that box open
 * for reading. Progress lives in the flags, so a call that ran short of cached data can be
 * repeated and continues where it stopped. The getters build their handles from the parts of
 * header, or from null before header_read is set.
 */
#include "core/jpeg2000/jp2/jp2_source.h"

namespace rvu_supp {

jp2_source::~jp2_source() noexcept(false) {
  // The header's own sub-box may still hold this box locked; it goes first.
  header.reset();
}

// A changed pointer or a changed get_id() value means different data, so all parsing progress is
// dropped before the box is opened.
bool jp2_source::open(jp2_family_src* src, jp2_locator loc) {
  if (src != family || src == nullptr || src->get_id() != family_open_count) {
    header.reset();
    signature_read = file_type_read = header_read = false;
    codestream_found = header_complete = false;
    family = src;
    family_open_count = src ? src->get_id() : 0;
  }
  try {
    return jp2_input_box::open(src, loc);
  } catch (...) {
    return false;
  }
}

bool jp2_source::read_signature() {
  if (!exists())
    jp2_raise(
        "Unable to open JP2 file.  Perhaps the file contains no box headers, "
        "or perhaps you forgot to call or check the return value from "
        "`jp2_source::open' before invoking `jp2_source::read_header'.");
  if (get_box_type() != jp2_signature_4cc)
    jp2_raise(
        "Source supplied to `jp2_source::open' does not contain a valid JP2 "
        "header.");
  // A cached source may hold only part of the box; the box stays open so that the next read_header
  // call tries again.
  if (has_cache() && !contents_complete()) return false;
  uint32_t word = 0;
  rvu_byte extra;
  // The box must hold exactly four bytes, so being able to read a fifth one is an error too.
  if (!read_word32(word) || word != 0x0D0A870A || read(&extra, 1) != 0)
    jp2_raise("JP2 source does not commence with a valid signature box.");
  close();
  signature_read = true;
  // read_header uses this object without a null check, which works because signature_read is set
  // in the same call.
  header.reset(new jp2_header);
  return true;
}

void jp2_source::read_file_type() {
  uint32_t word;
  read_word32(word);  // brand: any brand is accepted
  read_word32(word);  // minor version
  while (read_word32(word)) {
  }
  if (!close())
    jp2_raise("JP2 source contains a malformed file type box.");
  file_type_read = true;
}

bool jp2_source::read_header() {
  if (header_complete) return true;
  if (!signature_read && !read_signature()) return false;
  while (!codestream_found) {
    if (!exists() && !open_next()) return false;
    uint32_t type = get_box_type();
    if (type == jp2_file_type_4cc && !file_type_read) {
      if (has_cache() && !contents_complete()) return false;
      read_file_type();
    } else if (type == jp2_header_4cc && !header_read) {
      if (has_cache() && !contents_complete()) return false;
      // On false the box stays open and header_read stays unset, so the next call comes back to
      // this branch.
      if (!header->read_jp2h(this)) return false;
      close();
      header_read = true;
    } else if (type == jp2_codestream_4cc) {
      if (!header_read || !file_type_read)
        jp2_raise(
            "A contiguous codestream box has been encountered within the JP2 "
            "source without first finding both the file-type box and the "
            "image header box.");
      codestream_found = true;
    } else {
      // Unknown boxes end up here, as do repeated file-type and header boxes, so the first of each
      // counts.
      close();
    }
  }
  // Outside the loop on purpose: with codestream_found set, a retry skips the box walk and repeats
  // just this step.
  if (has_cache() && !select_codestream(0, true)) return false;
  header_complete = true;
  return true;
}

jp2_dimensions jp2_source::get_dimensions() const {
  return jp2_dimensions(header_read ? &header->dimensions : nullptr);
}

jp2_colour jp2_source::get_colour() const {
  return jp2_colour(header_read ? &header->colour : nullptr);
}

jp2_palette jp2_source::get_palette() const {
  return jp2_palette(header_read ? &header->palette : nullptr);
}

jp2_channels jp2_source::get_channels() const {
  jp2_channels ch(header_read ? &header->channels : nullptr);
  ch.set_codestream_base(0, 0);
  return ch;
}

jp2_resolution jp2_source::get_resolution() const {
  return jp2_resolution(header_read ? &header->resolution : nullptr);
}

}  // namespace rvu_supp
