// Internal to the byte and wide strings: the copy-on-write machinery over
// their shared, reference-counted blocks, written once for both block types
// (ZR_StringBlock of char, ZR_WideStringBlock of char16_t). Each function
// works on the string's block pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"

namespace zr_string_block {

inline size_t BoundedLength(const char* str, size_t max) { return strnlen(str, max); }
inline size_t BoundedLength(const char16_t* str, size_t max) {
  size_t n = 0;
  while (n < max && str[n]) ++n;
  return n;
}

template <class Block>
struct Ops {
  using Char = std::remove_extent_t<decltype(Block::m_String)>;

  static constexpr size_t kHeader = offsetof(Block, m_String);
  // Largest character count a block can hold (its byte size must fit in 31
  // bits).
  static constexpr int32_t kMaxLength = int32_t((0x7FFFFFFF - kHeader) / sizeof(Char) - 1);

  static void Copy(Char* dst, const Char* src, int32_t n) {
    if (n > 0) memcpy(dst, src, size_t(n) * sizeof(Char));
  }

  // Characters before the terminator, bounded by the largest block.
  static int32_t Length(const Char* str) {
    return str ? int32_t(BoundedLength(str, size_t(kMaxLength) + 1)) : 0;
  }

  // Whether this string alone refers to the block. Only the owner of a
  // string can add a reference to its block, so a count of 1 (or a negative
  // count) read by the owner cannot change behind its back.
  static bool IsPrivate(const Block* block) {
    return block->m_nRefs.load(std::memory_order_acquire) <= 1;
  }

  static Block* Create(int32_t len) {
    if (len < 0 || len > kMaxLength) return nullptr;
    void* mem = ZR_MemAlloc(kHeader + (size_t(len) + 1) * sizeof(Char), 1, 0);
    if (!mem) return nullptr;
    Block* block = static_cast<Block*>(mem);
    new (&block->m_nRefs) std::atomic<int32_t>(1);
    block->m_nDataLength = len;
    block->m_nAllocLength = len;
    block->m_String[len] = 0;
    return block;
  }

  // A new block holding a followed by b; null when too long or out of memory.
  static Block* NewWith(const Char* a, int32_t alen, const Char* b = nullptr, int32_t blen = 0) {
    if (int64_t(alen) + blen > kMaxLength) return nullptr;
    Block* block = Block::Create(alen + blen);
    if (!block) return nullptr;
    Copy(block->m_String, a, alen);
    Copy(block->m_String + alen, b, blen);
    return block;
  }

  // data (null) refers to other's block, or to a copy of a block that is
  // never shared.
  static void CopyFrom(Block*& data, Block* other) {
    if (!other) return;
    if (other->m_nRefs.load(std::memory_order_acquire) < 0) {
      if (other->m_nDataLength > 0) data = NewWith(other->m_String, other->m_nDataLength);
      return;
    }
    other->m_nRefs.fetch_add(1, std::memory_order_relaxed);
    data = other;
  }

  // Content becomes the given characters (len > 0); false on allocation
  // failure. src may lie in the current block.
  static bool AssignCopy(Block*& data, const Char* src, int32_t len) {
    if (data && IsPrivate(data) && data->m_nAllocLength >= len) {
      memmove(data->m_String, src, size_t(len) * sizeof(Char));
      data->m_nDataLength = len;
      data->m_String[len] = 0;
      return true;
    }
    Block* block = NewWith(src, len);
    ZR_ReleaseStringBlock(data);
    data = block;
    return block != nullptr;
  }

  // Assignment of another string: its block is shared unless either block
  // is one that is never shared.
  static void Assign(Block*& data, Block* other) {
    if (data == other) return;
    if (!other || other->m_nDataLength == 0) {
      ZR_ReleaseStringBlock(data);
      data = nullptr;
    } else if (other->m_nRefs.load(std::memory_order_acquire) < 0 ||
               (data && data->m_nRefs.load(std::memory_order_acquire) < 0)) {
      AssignCopy(data, other->m_String, other->m_nDataLength);
    } else {
      other->m_nRefs.fetch_add(1, std::memory_order_relaxed);
      ZR_ReleaseStringBlock(data);
      data = other;
    }
  }

  static void Append(Block*& data, const Char* src, int32_t len) {
    if (len <= 0 || !src) return;
    if (!data) {
      data = NewWith(src, len);
      return;
    }
    int32_t old_len = data->m_nDataLength;
    if (IsPrivate(data) && int64_t(old_len) + len <= data->m_nAllocLength) {
      if (len == 1)
        data->m_String[old_len] = *src;  // one character: no copy call
      else
        Copy(data->m_String + old_len, src, len);
      data->m_nDataLength = old_len + len;
      data->m_String[old_len + len] = 0;
      return;
    }
    // An unshared block that is outgrown gets room for half as much again,
    // so appending piece by piece copies each character a bounded number of
    // times; a shared one is copied to exactly the new length. src may lie
    // in the old block, so copy first. On failure the string stays as it was.
    const int64_t need = int64_t(old_len) + len;
    if (need > kMaxLength) return;
    int64_t room = need;
    if (IsPrivate(data)) room = need + need / 2 < kMaxLength ? need + need / 2 : kMaxLength;
    Block* block = Block::Create(int32_t(room));
    if (!block && room > need) block = Block::Create(int32_t(need));
    if (!block) return;
    Copy(block->m_String, data->m_String, old_len);
    Copy(block->m_String + old_len, src, len);
    block->m_nDataLength = int32_t(need);
    block->m_String[need] = 0;
    ZR_ReleaseStringBlock(data);
    data = block;
  }

  static void Unshare(Block*& data) {
    if (!data || IsPrivate(data)) return;
    Block* old = data;
    Block* block = NewWith(old->m_String, old->m_nDataLength);
    // Our reference goes whatever happened; if the other holders let go in
    // the meantime this release frees the block.
    ZR_ReleaseStringBlock(old);
    data = block;
  }

  static Char* ReserveUnshared(Block*& data, int32_t len) {
    if (len < 0) len = 0;
    if (data && IsPrivate(data) && data->m_nAllocLength >= len) return data->m_String;
    ZR_ReleaseStringBlock(data);
    data = Block::Create(len);
    return data ? data->m_String : nullptr;
  }

  static Char* GetBuffer(Block*& data, int32_t len) {
    if (!data) {
      if (len <= 0) return nullptr;
      data = Block::Create(len);
      if (!data) return nullptr;
      data->m_nDataLength = 0;
      data->m_String[0] = 0;
      return data->m_String;
    }
    if (IsPrivate(data) && data->m_nAllocLength >= len) return data->m_String;
    int32_t cur = data->m_nDataLength;
    Block* block = Block::Create(len > cur ? len : cur);
    if (block) {
      Copy(block->m_String, data->m_String, cur + 1);
      block->m_nDataLength = cur;
    }
    ZR_ReleaseStringBlock(data);
    data = block;
    return block ? block->m_String : nullptr;
  }

  static int32_t ReleaseBuffer(Block*& data, int32_t len) {
    if (!data) return 0;
    Unshare(data);
    if (!data) return 0;
    // Never beyond the block, whatever the caller wrote.
    if (len < 0) len = int32_t(BoundedLength(data->m_String, size_t(data->m_nAllocLength)));
    if (len > data->m_nAllocLength) len = data->m_nAllocLength;
    if (len == 0) {
      ZR_ReleaseStringBlock(data);
      data = nullptr;
      return 0;
    }
    data->m_nDataLength = len;
    data->m_String[len] = 0;
    return len;
  }

  static void SetAt(Block*& data, int32_t index, Char ch) {
    if (!data || index < 0 || index >= data->m_nDataLength) return;
    Unshare(data);
    if (data) data->m_String[index] = ch;
  }

  static int32_t Delete(Block*& data, int32_t index, int32_t count) {
    if (!data) return 0;
    int32_t len = data->m_nDataLength;
    if (index < 0) index = 0;
    if (count <= 0 || index >= len) return len;
    Unshare(data);
    if (!data) return 0;
    Char* s = data->m_String;
    if (int64_t(index) + count < len) {
      memmove(s + index, s + index + count, (size_t(len - index - count) + 1) * sizeof(Char));
      data->m_nDataLength = len - count;
    } else {
      s[index] = 0;
      data->m_nDataLength = index;
    }
    return data->m_nDataLength;
  }
};

// Allocator-backed storage (null allocator: the memory manager) becomes a
// terminated copy of len characters; empty when len is 0 or memory cannot be
// had. src may point into the current storage.
template <class Char>
void SetAllocated(Char*& str, int32_t& length, const Char* src, int32_t len,
                  ZR_Allocator* allocator) {
  Char* copy = nullptr;
  if (src && len > 0) {
    copy = static_cast<Char*>(ZR_AllocWith((size_t(len) + 1) * sizeof(Char), allocator));
    if (copy) {
      memcpy(copy, src, size_t(len) * sizeof(Char));
      copy[len] = 0;
    }
  }
  void* old = str;
  ZR_AllocatedStringEmpty(&old, &length, allocator);
  str = copy;
  if (copy) length = len;
}

}  // namespace zr_string_block
