// Compressed data sources of the JPEG 2000 engine.
//
// Every byte the engine reads arrives through rvu_compressed_source: the
// code-stream reader and the JP2 family reader both pull from it, and a JP2
// box is itself a source, so a code-stream can be read from inside a box
// exactly as from a plain buffer.  Offsets and lengths are signed 32-bit;
// 0x7FFFFFFF stands for an open end.
#pragma once

#include <cstdint>

namespace rvu_core {

typedef uint8_t rvu_byte;

// Capability bits returned by rvu_compressed_source::get_capability_flags.
constexpr int RVU_SOURCE_CAP_SEQUENTIAL = 1;  // bytes come in order from 0
constexpr int RVU_SOURCE_CAP_SEEKABLE = 2;    // seek works
constexpr int RVU_SOURCE_CAP_CACHED = 4;      // data arrive as data-bins
constexpr int RVU_SOURCE_CAP_IN_MEMORY = 8;   // access_memory works

// The largest offset, standing for an end not (yet) known.
constexpr int RVU_OPEN_END = 0x7FFFFFFF;

class rvu_compressed_source {
 public:
  rvu_compressed_source() = default;
  rvu_compressed_source(const rvu_compressed_source&) = delete;
  rvu_compressed_source& operator=(const rvu_compressed_source&) = delete;
  // Engine errors may leave a box's destructor (it closes the box first).
  virtual ~rvu_compressed_source() noexcept(false) {}

  virtual bool close() { return true; }
  virtual int get_capability_flags() { return RVU_SOURCE_CAP_SEQUENTIAL; }
  // Copies up to num_bytes into buf; returns the number delivered (0 at the
  // end of the data).
  virtual int read(rvu_byte* buf, int num_bytes) = 0;
  // Moves to `offset` from the start of the source.
  virtual bool seek(int offset) {
    (void)offset;
    return false;
  }
  // Offset of the next byte, or -1 when undetermined.
  virtual int get_position() { return -1; }
  // For sources holding their whole content in memory: the first content
  // byte, with `pos` set to the current position and `lim` to just past the
  // last byte.  Null otherwise.
  virtual rvu_byte* access_memory(int& pos, rvu_byte*& lim) {
    (void)pos;
    (void)lim;
    return nullptr;
  }
  virtual bool load_cached_tile_header(int tile_idx, int num_tiles) {
    (void)tile_idx;
    (void)num_tiles;
    return false;
  }
  virtual bool load_cached_precinct(int64_t precinct_id) {
    (void)precinct_id;
    return false;
  }
};

// Data-bin classes of a caching source.
constexpr int RVU_PRECINCT_BIN = 0;
constexpr int RVU_TILE_HEADER_BIN = 1;
constexpr int RVU_MAIN_HEADER_BIN = 3;
constexpr int RVU_META_BIN = 4;

// A source that delivers a file as cached data-bins (JPIP style): reads and
// seeks act on the data-bin selected with set_read_scope.  The system has
// no concrete cache; the JP2 readers only call this interface.
class rvu_cache : public rvu_compressed_source {
 public:
  int get_capability_flags() override {
    return RVU_SOURCE_CAP_CACHED | RVU_SOURCE_CAP_SEEKABLE;
  }
  // Selects a data-bin (class, code-stream id, bin id) and restarts reading
  // at its first byte.  Returns the number of its bytes that are available;
  // `is_complete` reports whether they are all of it.
  virtual int set_read_scope(int bin_class, int codestream_id, int bin_id,
                             bool& is_complete) = 0;
};

// Another source read from where it stands, in sequence only: it offers
// neither seeking nor its memory, so that a code-stream read through it is
// read from end to end, its tile-part length indices unused (for a
// code-stream whose indices disagree with it).  The other source is
// borrowed, and must outlive it.
class rvu_sequential_source : public rvu_compressed_source {
 public:
  explicit rvu_sequential_source(rvu_compressed_source* source) : source(source) {}
  ~rvu_sequential_source() noexcept(false) override {}

  int get_capability_flags() override {
    return source->get_capability_flags() & RVU_SOURCE_CAP_SEQUENTIAL;
  }
  int read(rvu_byte* buf, int num_bytes) override { return source->read(buf, num_bytes); }
  int get_position() override { return source->get_position(); }

 private:
  rvu_compressed_source* source;
};

}  // namespace rvu_core

// The engine's source over caller memory.  It does not own the buffer, which
// must outlive it.
class rvu_simple_mem_source : public rvu_core::rvu_compressed_source {
 public:
  rvu_simple_mem_source(const rvu_core::rvu_byte* data, int size)
      : data(data), size(size < 0 ? 0 : size), position(0) {}
  ~rvu_simple_mem_source() noexcept(false) override {}

  bool close() override {
    data = nullptr;
    return true;
  }
  int get_capability_flags() override {
    return rvu_core::RVU_SOURCE_CAP_SEQUENTIAL |
           rvu_core::RVU_SOURCE_CAP_SEEKABLE;
  }
  int read(rvu_core::rvu_byte* buf, int num_bytes) override;
  bool seek(int offset) override {
    position = offset;
    return true;
  }
  int get_position() override { return data == nullptr ? -1 : position; }

 private:
  const rvu_core::rvu_byte* data;
  int size;
  int position;
};
