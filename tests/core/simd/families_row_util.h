// Rows for the compositor family tests: buffers that end against an
// inaccessible page, bytes weighted towards 0 and 255, and the stand-in ICC
// module whose transform handle names its bytes per pixel in and out.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "core/codecs/codec_host.h"
#include "tests/core/graphics/icc_fixture.h"

namespace zr_test {

// `capacity` bytes whose last byte is followed by a PROT_NONE page; Tail(n)
// gives the n bytes just before it.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    data_ = (capacity + page - 1) / page * page;
    size_ = data_ + page;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (base_) mprotect(base_ + data_, page, PROT_NONE);
  }
  ~GuardedBuffer() {
    if (base_) munmap(base_, size_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* Tail(size_t n) { return base_ + data_ - n; }

 private:
  uint8_t* base_ = nullptr;
  size_t data_ = 0;
  size_t size_ = 0;
};

// Mostly 0 and 255, where the arithmetic has its edges.
inline uint8_t EdgeByte(std::mt19937& rng) {
  const uint32_t r = rng();
  switch (r % 8) {
    case 0: case 1: return 0;
    case 2: case 3: return 255;
    case 4: return uint8_t(1 + (r >> 8) % 2);
    case 5: return uint8_t(253 + (r >> 8) % 2);
    default: return uint8_t(r >> 8);
  }
}

// A whole row the same way, from one seed (a cheap generator per row).
inline void FillEdge(uint8_t* p, size_t n, std::mt19937& rng) {
  uint64_t x = (uint64_t(rng()) << 32 | rng()) | 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const uint32_t r = uint32_t(x >> 24);
    switch (r % 8) {
      case 0: case 1: p[i] = 0; break;
      case 2: case 3: p[i] = 255; break;
      case 4: p[i] = uint8_t(1 + (r >> 8) % 2); break;
      case 5: p[i] = uint8_t(253 + (r >> 8) % 2); break;
      default: p[i] = uint8_t(r >> 8);
    }
  }
}

// A transform handle of the stand-in module: bytes per pixel in and out.
struct TableDirection {
  int in;
  int out;
};

// Maps every output byte through a fixed table from one input byte.
class TableIcc : public StubIccModule {
 public:
  TableIcc() {
    for (int i = 0; i < 256; ++i) table_[i] = uint8_t((i * 167 + 41) ^ 0x5A);
  }
  void ConvertRow(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src,
                  int pixels) override {
    const TableDirection& d = *reinterpret_cast<const TableDirection*>(transform);
    for (int i = 0; i < pixels; ++i) {
      uint8_t tmp[4];
      for (int k = 0; k < d.out; ++k) tmp[k] = table_[src[i * d.in + (k + 1) % d.in] ^ k];
      memcpy(dest + i * d.out, tmp, size_t(d.out));
    }
  }

 private:
  uint8_t table_[256];
};

}  // namespace zr_test
