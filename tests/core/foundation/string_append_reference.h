// Test-only reference: appending to a string block as it was done before
// blocks grew geometrically (every append that does not fit is copied into
// a block of exactly the new length). The growing appends are checked
// against it.
#pragma once

#include "core/foundation/zr_string_block_p.h"

namespace string_reference {

template <class Block, class Char>
void AppendExact(Block*& data, const Char* src, int32_t len) {
  using Ops = zr_string_block::Ops<Block>;
  if (len <= 0 || !src) return;
  if (!data) {
    data = Ops::NewWith(src, len);
    return;
  }
  int32_t old_len = data->m_nDataLength;
  if (Ops::IsPrivate(data) && int64_t(old_len) + len <= data->m_nAllocLength) {
    Ops::Copy(data->m_String + old_len, src, len);
    data->m_nDataLength = old_len + len;
    data->m_String[old_len + len] = 0;
    return;
  }
  Block* block = Ops::NewWith(data->m_String, old_len, src, len);
  if (!block) return;
  ZR_ReleaseStringBlock(data);
  data = block;
}

}  // namespace string_reference
