// A code-stream target in memory that allows rewriting what it holds (or
// refuses to, as a plain stream does).
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/codestream/rv_codestream_output.h"

namespace rv_test {

class memory_target : public rvu_core::rvu_compressed_target {
 public:
  explicit memory_target(bool rewritable) : rewritable(rewritable) {}
  bool write(const uint8_t* b, int n) override {
    for (int i = 0; i < n; i++) {
      if (pos < bytes.size())
        bytes[pos] = b[i];
      else
        bytes.push_back(b[i]);
      pos++;
    }
    return true;
  }
  bool start_rewrite(int64_t back) override {
    if (!rewritable || back < 0 || uint64_t(back) > bytes.size()) return false;
    pos = bytes.size() - size_t(back);
    return true;
  }
  bool end_rewrite() override {
    pos = bytes.size();
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  bool rewritable;
};

}  // namespace rv_test
