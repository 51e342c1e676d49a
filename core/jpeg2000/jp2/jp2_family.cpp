// The JP2 family source and the shared helpers of the file-format readers.
#include "core/jpeg2000/jp2/jp2_family.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/jpeg2000/common/rvu_messaging.h"

namespace rvu_supp {

// The inner block ends the life of the error object once the text is in it, and that is when it
// throws. The last throw keeps the promise of [[noreturn]] for the compiler.
void jp2_raise(const char* text) {
  {
    rvu_core::rvu_error e(rvu_core::RVU_FF_ERROR);
    e << text;
  }
  throw 1;  // not reached: the error above ends by throwing
}

void jp2_warn(const char* text) {
  rvu_core::rvu_warning w(rvu_core::RVU_FF_WARNING);
  w << text;
}

bool jp2_is_superbox(uint32_t box_type) {
  static const uint32_t super_types[] = {
      jp2_box_code("jp2h"), jp2_box_code("jpch"), jp2_box_code("ftbl"),
      jp2_box_code("drep"), jp2_box_code("jplh"), jp2_box_code("asoc"),
      jp2_box_code("grp "), jp2_box_code("uinf"), jp2_box_code("res "),
      jp2_box_code("cgrp"), jp2_box_code("comp"), jp2_box_code("jclx"),
      jp2_box_code("j2cx"), jp2_box_code("moov"), jp2_box_code("trak"),
      jp2_box_code("mdia"), jp2_box_code("minf"), jp2_box_code("dinf"),
      jp2_box_code("stbl"), jp2_box_code("elsm"), 0};
  // The 0 at the end of the table stops the search, so a box type of 0 gives false.
  for (const uint32_t* t = super_types; *t != 0; t++)
    if (*t == box_type) return true;
  return false;
}

void jp2_family_src::check_not_open() {
  if (is_open())
    jp2_raise(
        "Attempting to open a `jp2_family_src' object which is already "
        "open.");
  // Counted before the opening has succeeded and not reset by close, so get_id gives a new number
  // for each attempt that gets this far.
  open_count++;
}

void jp2_family_src::open(rvu_cache* cache_in) {
  check_not_open();
  cache = cache_in;
  last_read_pos = -1;
  seekable = true;
}

void jp2_family_src::open(rvu_core::rvu_compressed_source* src_in) {
  check_not_open();
  int caps = src_in->get_capability_flags();
  if (!(caps & rvu_core::RVU_SOURCE_CAP_SEQUENTIAL))
    jp2_raise(
        "The `rvu_compressed_source' object supplied to `jp2_family_src::open' "
        "must support sequential reading.");
  // Stored only after the capability check, so a refused source leaves the object closed.
  source = src_in;
  seekable = (caps & rvu_core::RVU_SOURCE_CAP_SEEKABLE) != 0;
  last_read_pos = 0;
}

void jp2_family_src::open(const char* name, bool allow_seeks) {
  check_not_open();
  fp = std::fopen(name, "rb");
  if (fp == nullptr) {
    std::string msg = "Unable to open input file, \"";
    msg += name;
    msg += "\".";
    jp2_raise(msg.c_str());
  }
  size_t len = std::strlen(name);
  // A copy of the name including its final zero, owned here and freed by close.
  fname = new char[len + 1];
  std::memcpy(fname, name, len + 1);
  last_read_pos = 0;
  seekable = allow_seeks;
}

int jp2_family_src::read_file(void* buf, int n) {
  // An earlier error blocks further reads until close clears it. The test of n also keeps a
  // negative count from becoming a huge size_t.
  if (file_error != 0 || n <= 0) return 0;
  const size_t got = std::fread(buf, 1, size_t(n), fp);
  // A short count alone may just be the end of the file, so ferror decides. EIO stands in when
  // errno is 0, because file_error must be nonzero to record the failure.
  if (got < size_t(n) && std::ferror(fp)) file_error = errno != 0 ? errno : EIO;
  return int(got);
}

// Also run by the destructor; a second call finds null pointers and frees nothing twice.
void jp2_family_src::close() {
  if (fp != nullptr) std::fclose(fp);
  fp = nullptr;
  file_error = 0;
  delete[] fname;
  fname = nullptr;
  source = nullptr;
  cache = nullptr;
  last_read_pos = -1;
  forget_scope();
  seekable = false;
}

void jp2_family_src::refresh_cache_scope() {
  if (cache != nullptr) forget_scope();
}

// Puts the scope fields back to the values of a new object, so that no data-bin counts as
// selected.
void jp2_family_src::forget_scope() {
  scope_bin_id = scope_codestream_id = scope_bin_class = -1;
  scope_bin_length = 0;
  scope_bin_complete = false;
}

}  // namespace rvu_supp
