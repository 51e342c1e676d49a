// What the tools say of an input file (zrfile::InputFile) that cannot be
// taken as the file: one too large to be read, and one whose reading failed
// or that changed while it was read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/kernel/input_file.h"

namespace zr_tools {

// The largest file the tools read: the JPEG 2000 engine counts positions
// in an int.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF;

// Why a file over kMaxFileBytes is refused.
inline std::string TooLargeReason() {
  return "larger than " + std::to_string(kMaxFileBytes) + " bytes";
}

// Why what was read of `input` is not the file, asked once the reading is
// done: a read that failed (the system's reason, "Input/output error"), a
// file cut short meanwhile ("cut short while it was read (N bytes, M when
// it was opened)"), or one that changed ("changed while it was read").
// Empty when the file was read as it stands.
inline std::string InputFault(zrfile::InputFile& input) {
  uint64_t now = 0;
  switch (input.Check(&now)) {
    case zrfile::InputFile::kWhole:
      break;
    case zrfile::InputFile::kReadFailed:
      return std::strerror(input.ReadError());
    case zrfile::InputFile::kCutShort:
      return "cut short while it was read (" + std::to_string(now) + " bytes, " +
             std::to_string(input.Size()) + " when it was opened)";
    case zrfile::InputFile::kChanged:
      return "changed while it was read";
  }
  return std::string();
}

}  // namespace zr_tools
