// A stream that collects what a writer sends it in a string.
#pragma once

#include <cstddef>
#include <string>

#include "core/foundation/zr_stream.h"

namespace zr_test {

struct StringSink : IZR_StreamWrite {
  std::string text;
  void Release() override {}
  bool WriteBlock(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
    return true;
  }
};

}  // namespace zr_test
