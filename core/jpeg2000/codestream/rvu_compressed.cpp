#include "core/jpeg2000/codestream/rvu_compressed.h"

#include <cstring>

int rvu_simple_mem_source::read(rvu_core::rvu_byte* buf, int num_bytes) {
  if (data == nullptr || num_bytes <= 0 || position < 0) return 0;
  // Position may lie anywhere after a seek; the sum is formed in 64 bits so
  // that no count can carry the copy past the end of the buffer.
  int64_t end = int64_t(position) + num_bytes;
  if (end > size) end = size;
  if (end <= position) return 0;
  int count = int(end - position);
  std::memcpy(buf, data + position, size_t(count));
  position += count;
  return count;
}
