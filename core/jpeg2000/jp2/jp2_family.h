// JP2-family files: the family source (a file, a compressed source or a
// caching source) and the box reader.
//
// A JP2-family file is a sequence of boxes: a length, a four-character type
// and a body; some bodies are sequences of boxes themselves.  jp2_input_box
// opens one box of a family source (at a locator, as the next box, or as a
// sub-box of another open box) and reads its body with bounds; it is itself
// an rvu_compressed_source, so the contiguous code-stream box can be handed
// straight to the code-stream reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/jpeg2000/codestream/rvu_compressed.h"

namespace rvu_supp {

using rvu_core::rvu_byte;

// Four-character box type as a big-endian 32-bit number.
constexpr uint32_t jp2_box_code(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

constexpr uint32_t jp2_signature_4cc = jp2_box_code("jP  ");
constexpr uint32_t jp2_file_type_4cc = jp2_box_code("ftyp");
constexpr uint32_t jp2_header_4cc = jp2_box_code("jp2h");
constexpr uint32_t jp2_image_header_4cc = jp2_box_code("ihdr");
constexpr uint32_t jp2_bits_per_component_4cc = jp2_box_code("bpcc");
constexpr uint32_t jp2_colour_4cc = jp2_box_code("colr");
constexpr uint32_t jp2_palette_4cc = jp2_box_code("pclr");
constexpr uint32_t jp2_component_mapping_4cc = jp2_box_code("cmap");
constexpr uint32_t jp2_channel_definition_4cc = jp2_box_code("cdef");
constexpr uint32_t jp2_opacity_4cc = jp2_box_code("opct");
constexpr uint32_t jp2_resolution_4cc = jp2_box_code("res ");
constexpr uint32_t jp2_capture_resolution_4cc = jp2_box_code("resc");
constexpr uint32_t jp2_display_resolution_4cc = jp2_box_code("resd");
constexpr uint32_t jp2_codestream_4cc = jp2_box_code("jp2c");
constexpr uint32_t jp2_placeholder_4cc = jp2_box_code("phld");

// True for the box types whose bodies are sequences of sub-boxes.
bool jp2_is_superbox(uint32_t box_type);

// Base class of caching sources (see rvu_compressed.h).
using rvu_core::rvu_cache;

// Where a box header lies: a file offset (or -1), and for caching sources the
// data-bin holding it and the offset inside that data-bin.
struct jp2_locator {
  int file_pos = -1;
  int bin_id = -1;
  int bin_pos = 0;
  jp2_locator() = default;
  jp2_locator(int file_pos, int bin_id, int bin_pos)
      : file_pos(file_pos), bin_id(bin_id), bin_pos(bin_pos) {}
};

// The engine's handle on one JP2-family file, attached to exactly one of a
// disk file, a compressed source or a caching source.  Sources and caches
// are borrowed, never freed.
class jp2_family_src {
 public:
  jp2_family_src() = default;
  jp2_family_src(const jp2_family_src&) = delete;
  jp2_family_src& operator=(const jp2_family_src&) = delete;
  virtual ~jp2_family_src() noexcept(false) { close(); }

  virtual void open(rvu_cache* cache);
  // The source must be able to read sequentially.
  virtual void open(rvu_core::rvu_compressed_source* source);
  // Opens a file in binary read mode; `allow_seeks` false reads it strictly
  // in order, skipping forward by reading.
  virtual void open(const char* fname, bool allow_seeks = true);
  virtual void close();
  // Brackets every access of the shared read position; no locking here.
  virtual void enter_guard() {}
  virtual void leave_guard() {}
  // With a cache: forgets the selected data-bin so that the next access asks
  // the cache again (its contents may have grown).
  virtual void refresh_cache_scope();

  bool is_open() const {
    return fp != nullptr || source != nullptr || cache != nullptr;
  }
  bool is_seekable() const { return seekable; }
  // For a file opened by name: the error (errno) of a read of it that
  // failed, 0 when none did.  A read that fails ends the file's data there,
  // as its end would, and nothing more is read of it.
  int read_error() const { return file_error; }
  int get_id() const { return open_count; }

 private:
  friend class jp2_input_box;
  void check_not_open();
  // Up to `n` bytes of the file opened by name at its position (fewer at
  // its end or once a read of it failed).
  int read_file(void* buf, int n);
  void forget_scope();

  char* fname = nullptr;
  FILE* fp = nullptr;
  int file_error = 0;
  rvu_core::rvu_compressed_source* source = nullptr;
  rvu_cache* cache = nullptr;
  int last_read_pos = -1;
  int scope_bin_id = -1;
  int scope_codestream_id = -1;
  int scope_bin_class = -1;
  int scope_bin_length = 0;
  bool scope_bin_complete = false;
  bool seekable = false;
  int open_count = 0;
};

class jp2_input_box : public rvu_core::rvu_compressed_source {
 public:
  jp2_input_box() = default;
  ~jp2_input_box() noexcept(false) override;

  bool close() override;
  int get_capability_flags() override { return capabilities; }
  int read(rvu_byte* buf, int num_bytes) override;
  bool seek(int offset) override;
  int get_position() override {
    return position - partial_bytes - contents_start;
  }
  rvu_byte* access_memory(int& pos, rvu_byte*& lim) override;
  bool load_cached_tile_header(int tile_idx, int num_tiles) override;
  bool load_cached_precinct(int64_t precinct_id) override;
  virtual bool query_reserved() { return false; }

  // Opens the next sub-box of an open super-box; false when there is none.
  virtual bool open(jp2_input_box* super_box);
  // Opens the box whose header the locator names; false when the source
  // holds no complete header there.
  virtual bool open(jp2_family_src* src, jp2_locator loc);
  // After a close: opens the box that follows.
  virtual bool open_next();
  // Treats a stretch of the source as a box of the given type without a
  // header.
  virtual bool open_as(uint32_t box_type, jp2_family_src* src,
                       jp2_locator loc, int contents_start, int body_length);
  virtual bool close_detached();
  virtual void transplant(jp2_input_box& donor);
  virtual void fork(jp2_input_box& donor);
  // Reads the whole body into memory (into `buf` when it is large enough);
  // false when that is not possible or the body exceeds max_bytes.
  virtual bool load_contents(int max_bytes, rvu_byte* buf = nullptr,
                             int buf_len = 0);
  virtual bool select_codestream(int codestream_id, bool check = false);

  bool exists() const { return is_open; }
  uint32_t get_box_type() const { return box_type; }
  jp2_locator get_locator() const {
    return jp2_locator(locator_pos, header_bin_id, header_bin_pos);
  }
  int get_box_header_length() const { return header_length; }
  int get_box_length() const;
  int get_remaining() const;
  // True unless a caching source still lacks part of the body.
  bool contents_complete();
  bool has_cache() const { return src != nullptr && src->cache != nullptr; }
  bool read_word32(uint32_t& word);
  bool read_word16(uint16_t& word);
  jp2_family_src* get_family_src() const { return src; }

 protected:
  bool parse_box_header(bool want_original);

 private:
  bool read_box_header(bool want_original);
  void reset_header();
  void copy_state(const jp2_input_box& donor);
  bool contents_complete(int depth);
  int read_placeholder_header(bool want_original);
  bool cached_bin_available(int& length, bool& complete);
  bool find_cached_locator(int file_pos);
  void set_open_capabilities();
  // Caching sources: makes this box's data-bin the family source's scope.
  void select_scope();
  void skip_withheld_box();
  // A placeholder whose box the cache withholds (such placeholders are at
  // least 28 bytes long, so passing over one always advances).
  bool withheld() const { return is_withheld; }

  int locator_pos = 0;
  int header_bin_id = -1;
  int header_bin_pos = 0;
  jp2_input_box* super_box = nullptr;
  jp2_family_src* src = nullptr;
  rvu_byte* contents = nullptr;
  rvu_byte* owned_contents = nullptr;
  bool is_closing = false;
  uint32_t box_type = 0;
  int box_length = 0;
  int header_length = 0;
  int offset_correction = 0;
  int original_length = 0;
  int contents_start = 0;
  int contents_end = 0;
  int contents_bin_id = -1;
  int first_codestream_id = -1;
  int codestream_id_limit = -1;
  int contents_bin_class = -1;
  bool file_offsets_known = false;
  bool runs_to_end = false;
  bool at_end = false;
  bool is_open = false;
  bool is_locked = false;
  int capabilities = 0;
  int position = 0;
  int codestream_id = -1;
  rvu_byte scratch[24] = {};
  int partial_bytes = 0;
  bool partial_is_word32 = false;
  bool is_withheld = false;
};

// Raises an engine error of the file-format support with the given text.
[[noreturn]] void jp2_raise(const char* text);
// Issues a warning of the file-format support; processing goes on.
void jp2_warn(const char* text);

}  // namespace rvu_supp
