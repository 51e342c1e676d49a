// Test support for the row routines: random rows of exact size (so that the
// sanitizer build catches any access past the span), biased towards the
// values the rules treat specially (0 and 255), and the blend codes.
#pragma once

#include <cstdint>
#include <vector>

namespace zr_rowtest {

inline const int kBlends[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22, 23, 24};

class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  uint8_t Byte() {
    switch (Below(8)) {
      case 0:
        return 0;
      case 1:
        return 255;
      default:
        return static_cast<uint8_t>(Next() >> 8);
    }
  }
  std::vector<uint8_t> Row(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = Byte();
    return v;
  }

 private:
  uint32_t s_;
};

// Null for an empty vector, so optional rows can be passed straight on.
inline uint8_t* Ptr(std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }
inline const uint8_t* Ptr(const std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace zr_rowtest
