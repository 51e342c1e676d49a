#include "core/foundation/zr_widestring.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {

constexpr size_t kBlockHeader = offsetof(ZR_WideStringBlock, m_String);
// Largest unit count a block can hold (its byte size must fit in 31 bits).
constexpr int32_t kMaxBlockLength = int32_t((0x7FFFFFFF - kBlockHeader) / 2 - 1);

// Whether this string alone refers to the block (see the byte string).
inline bool IsPrivate(const ZR_WideStringBlock* block) {
  return block->m_nRefs.load(std::memory_order_acquire) <= 1;
}

inline void CopyUnits(char16_t* dst, const char16_t* src, int32_t n) {
  if (n > 0) memcpy(dst, src, size_t(n) * 2);
}

inline ZR_WideStringBlock* NewBlockWith(const char16_t* a, int32_t alen, const char16_t* b,
                                        int32_t blen) {
  if (int64_t(alen) + blen > kMaxBlockLength) return nullptr;
  ZR_WideStringBlock* block = ZR_WideStringBlock::Create(alen + blen);
  if (!block) return nullptr;
  CopyUnits(block->m_String, a, alen);
  CopyUnits(block->m_String + alen, b, blen);
  return block;
}

// Units before the terminator, bounded by the largest block.
inline int32_t BoundedLength(const char16_t* str) {
  return str ? int32_t(wcsnlen(str, size_t(kMaxBlockLength) + 1)) : 0;
}

inline int Sign(int d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Replacement that lengthens the text inside a block large enough for the
// result: each occurrence from the left shifts the tail after it to its
// final place, then the new text is copied over.
void ReplaceGrowingInPlace(char16_t* s, int32_t len, const char16_t* old_text, int32_t old_len,
                           const char16_t* insert, int32_t new_len, int32_t count) {
  int32_t cur_len = len;
  int32_t pos = 0;
  for (int32_t done = 0; done < count; ++done) {
    const char16_t* hit = wcsstr(s + pos, old_text);
    int32_t at = int32_t(hit - s);
    int32_t tail = cur_len - at - old_len;
    memmove(s + at + new_len, s + at + old_len, size_t(tail) * 2);
    CopyUnits(s + at, insert, new_len);
    cur_len += new_len - old_len;
    s[cur_len] = 0;
    pos = at + new_len;
  }
}

}  // namespace

int32_t ZR_WideStrLen(const char16_t* str) {
  if (!str) return 0;
  return int32_t(wcsnlen(str, size_t(INT32_MAX)));
}

ZR_WideStringBlock* ZR_WideStringBlock::Create(int32_t len) {
  if (len < 0 || len > kMaxBlockLength) return nullptr;
  void* mem = ZR_MemAlloc(kBlockHeader + (size_t(len) + 1) * 2, 1, 0);
  if (!mem) return nullptr;
  ZR_WideStringBlock* block = static_cast<ZR_WideStringBlock*>(mem);
  new (&block->m_nRefs) std::atomic<int32_t>(1);
  block->m_nDataLength = len;
  block->m_nAllocLength = len;
  block->m_String[len] = 0;
  return block;
}

bool CZR_WideStringView::operator==(const CZR_WideStringView& other) const {
  return m_Length == other.m_Length &&
         (m_Length == 0 || memcmp(m_Ptr, other.m_Ptr, size_t(m_Length) * 2) == 0);
}

// Construction and release.

CZR_WideString::CZR_WideString(const char16_t* str, int32_t len) {
  if (len < 0) len = BoundedLength(str);
  if (len > 0 && str) m_pData = NewBlockWith(str, len, nullptr, 0);
}

CZR_WideString::CZR_WideString(const CZR_WideStringView& view) {
  if (view.GetLength() > 0) m_pData = NewBlockWith(view.GetPtr(), view.GetLength(), nullptr, 0);
}

CZR_WideString::CZR_WideString(const CZR_WideStringView& first,
                               const CZR_WideStringView& second) {
  if (first.GetLength() > 0 || second.GetLength() > 0)
    m_pData = NewBlockWith(first.GetPtr(), first.GetLength(), second.GetPtr(), second.GetLength());
}

CZR_WideString::CZR_WideString(const CZR_WideString& other) { CopyFrom(other); }

void CZR_WideString::CopyFrom(const CZR_WideString& other) {
  ZR_WideStringBlock* block = other.m_pData;
  if (!block) return;
  if (block->m_nRefs.load(std::memory_order_acquire) < 0) {
    if (block->m_nDataLength > 0)
      m_pData = NewBlockWith(block->m_String, block->m_nDataLength, nullptr, 0);
    return;
  }
  block->m_nRefs.fetch_add(1, std::memory_order_relaxed);
  m_pData = block;
}

CZR_WideString CZR_WideString::FromTerminated(const char16_t* str, int32_t len) {
  if (!str || len == 0) return CZR_WideString();
  return CZR_WideString(str, -1);
}

void CZR_WideString::Empty() {
  ZR_ReleaseStringBlock(m_pData);
  m_pData = nullptr;
}

// Assignment and appending.

bool CZR_WideString::AssignCopy(const char16_t* src, int32_t len) {
  if (m_pData && IsPrivate(m_pData) && m_pData->m_nAllocLength >= len) {
    memmove(m_pData->m_String, src, size_t(len) * 2);
    m_pData->m_nDataLength = len;
    m_pData->m_String[len] = 0;
    return true;
  }
  ZR_WideStringBlock* block = NewBlockWith(src, len, nullptr, 0);
  ZR_ReleaseStringBlock(m_pData);
  m_pData = block;
  return block != nullptr;
}

CZR_WideString& CZR_WideString::operator=(const char16_t* str) {
  if (!str || !*str)
    Empty();
  else
    AssignCopy(str, BoundedLength(str));
  return *this;
}

CZR_WideString& CZR_WideString::operator=(const CZR_WideStringView& view) {
  if (view.GetLength() <= 0)
    Empty();
  else
    AssignCopy(view.GetPtr(), view.GetLength());
  return *this;
}

CZR_WideString& CZR_WideString::operator=(const CZR_WideString& other) {
  if (m_pData == other.m_pData) return *this;
  if (other.IsEmpty()) {
    Empty();
  } else if (other.m_pData->m_nRefs.load(std::memory_order_acquire) < 0 ||
             (m_pData && m_pData->m_nRefs.load(std::memory_order_acquire) < 0)) {
    AssignCopy(other.m_pData->m_String, other.m_pData->m_nDataLength);
  } else {
    other.m_pData->m_nRefs.fetch_add(1, std::memory_order_relaxed);
    ZR_ReleaseStringBlock(m_pData);
    m_pData = other.m_pData;
  }
  return *this;
}

CZR_WideString& CZR_WideString::operator=(CZR_WideString&& other) noexcept {
  if (this != &other) {
    ZR_ReleaseStringBlock(m_pData);
    m_pData = other.m_pData;
    other.m_pData = nullptr;
  }
  return *this;
}

void CZR_WideString::AppendUnits(const char16_t* src, int32_t len) {
  if (len <= 0 || !src) return;
  if (!m_pData) {
    m_pData = NewBlockWith(src, len, nullptr, 0);
    return;
  }
  int32_t old_len = m_pData->m_nDataLength;
  if (IsPrivate(m_pData) && int64_t(old_len) + len <= m_pData->m_nAllocLength) {
    CopyUnits(m_pData->m_String + old_len, src, len);
    m_pData->m_nDataLength = old_len + len;
    m_pData->m_String[old_len + len] = 0;
    return;
  }
  // Exactly the new length; src may lie in the old block, so copy first. On
  // failure the string stays as it was.
  ZR_WideStringBlock* block = NewBlockWith(m_pData->m_String, old_len, src, len);
  if (!block) return;
  ZR_ReleaseStringBlock(m_pData);
  m_pData = block;
}

CZR_WideString& CZR_WideString::operator+=(char16_t ch) {
  AppendUnits(&ch, 1);
  return *this;
}

CZR_WideString& CZR_WideString::operator+=(const char16_t* str) {
  if (str) AppendUnits(str, BoundedLength(str));
  return *this;
}

CZR_WideString& CZR_WideString::operator+=(const CZR_WideString& str) {
  if (str.m_pData) AppendUnits(str.m_pData->m_String, str.m_pData->m_nDataLength);
  return *this;
}

CZR_WideString& CZR_WideString::operator+=(const CZR_WideStringView& view) {
  AppendUnits(view.GetPtr(), view.GetLength());
  return *this;
}

CZR_WideString operator+(const CZR_WideString& a, const CZR_WideString& b) {
  return CZR_WideString(CZR_WideStringView(a), CZR_WideStringView(b));
}
CZR_WideString operator+(const CZR_WideString& a, const char16_t* b) {
  return CZR_WideString(CZR_WideStringView(a), CZR_WideStringView(b));
}
CZR_WideString operator+(const char16_t* a, const CZR_WideString& b) {
  return CZR_WideString(CZR_WideStringView(a), CZR_WideStringView(b));
}

// Queries.

bool CZR_WideString::Equal(const CZR_WideStringView& view) const {
  if (!m_pData) return view.GetLength() == 0;
  return CZR_WideStringView(m_pData->m_String, m_pData->m_nDataLength) == view;
}

bool operator==(const CZR_WideString& a, const char16_t* b) {
  return a.Equal(CZR_WideStringView(b));
}
bool operator==(const CZR_WideString& a, const CZR_WideString& b) {
  return a.Equal(CZR_WideStringView(b));
}
bool CZR_WideString::operator!=(const char16_t* str) const { return !(*this == str); }

int CZR_WideString::Compare(const char16_t* str) const {
  if (IsEmpty()) return (str && *str) ? -1 : 0;
  if (!str) str = u"";
  const char16_t* a = m_pData->m_String;
  while (*a && *a == *str) ++a, ++str;
  return Sign(int(*a) - int(*str));
}

int CZR_WideString::Compare(const CZR_WideString& other) const {
  if (IsEmpty()) return other.m_pData ? (other.IsEmpty() ? 0 : -1) : 0;
  if (other.IsEmpty()) return 1;
  int32_t len = GetLength(), olen = other.GetLength();
  int32_t common = len < olen ? len : olen;
  const char16_t* a = m_pData->m_String;
  const char16_t* b = other.m_pData->m_String;
  for (int32_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (len == olen) return 0;
  return len < olen ? -1 : 1;
}

int CZR_WideString::CompareNoCase(const char16_t* str) const {
  if (IsEmpty()) return (str && *str) ? -1 : 0;
  return _wcsicmp(m_pData->m_String, str ? str : u"");
}

int32_t CZR_WideString::Find(const char16_t* sub, int32_t start) const {
  if (!m_pData || !sub || start < 0 || start > m_pData->m_nDataLength) return -1;
  const char16_t* hit = wcsstr(m_pData->m_String + start, sub);
  return hit ? int32_t(hit - m_pData->m_String) : -1;
}

int32_t CZR_WideString::Find(char16_t ch, int32_t start) const {
  if (!m_pData || start < 0 || start >= m_pData->m_nDataLength) return -1;
  const char16_t* hit = wcschr(m_pData->m_String + start, ch);
  return hit ? int32_t(hit - m_pData->m_String) : -1;
}

// Mutators.

void CZR_WideString::Unshare() {
  if (!m_pData || IsPrivate(m_pData)) return;
  ZR_WideStringBlock* old = m_pData;
  ZR_WideStringBlock* block = NewBlockWith(old->m_String, old->m_nDataLength, nullptr, 0);
  ZR_ReleaseStringBlock(old);
  m_pData = block;
}

char16_t* CZR_WideString::ReserveUnshared(int32_t len) {
  if (len < 0) len = 0;
  if (m_pData && IsPrivate(m_pData) && m_pData->m_nAllocLength >= len) return m_pData->m_String;
  Empty();
  m_pData = ZR_WideStringBlock::Create(len);
  return m_pData ? m_pData->m_String : nullptr;
}

char16_t* CZR_WideString::GetBuffer(int32_t len) {
  if (!m_pData) {
    if (len <= 0) return nullptr;
    m_pData = ZR_WideStringBlock::Create(len);
    if (!m_pData) return nullptr;
    m_pData->m_nDataLength = 0;
    m_pData->m_String[0] = 0;
    return m_pData->m_String;
  }
  if (IsPrivate(m_pData) && m_pData->m_nAllocLength >= len) return m_pData->m_String;
  int32_t cur = m_pData->m_nDataLength;
  ZR_WideStringBlock* block = ZR_WideStringBlock::Create(len > cur ? len : cur);
  if (block) {
    CopyUnits(block->m_String, m_pData->m_String, cur + 1);
    block->m_nDataLength = cur;
  }
  ZR_ReleaseStringBlock(m_pData);
  m_pData = block;
  return block ? block->m_String : nullptr;
}

int32_t CZR_WideString::ReleaseBuffer(int32_t len) {
  if (!m_pData) return 0;
  Unshare();
  if (!m_pData) return 0;
  // Never beyond the block, whatever the caller wrote.
  if (len < 0) len = int32_t(wcsnlen(m_pData->m_String, size_t(m_pData->m_nAllocLength)));
  if (len > m_pData->m_nAllocLength) len = m_pData->m_nAllocLength;
  if (len == 0) {
    Empty();
    return 0;
  }
  m_pData->m_nDataLength = len;
  m_pData->m_String[len] = 0;
  return len;
}

void CZR_WideString::SetAt(int32_t index, char16_t ch) {
  if (!m_pData || index < 0 || index >= m_pData->m_nDataLength) return;
  Unshare();
  if (m_pData) m_pData->m_String[index] = ch;
}

void CZR_WideString::MakeUpper() {
  if (GetLength() <= 0) return;
  Unshare();
  if (m_pData) _wcsupr(m_pData->m_String);
}

int32_t CZR_WideString::Delete(int32_t index, int32_t count) {
  if (!m_pData) return 0;
  int32_t len = m_pData->m_nDataLength;
  if (index < 0) index = 0;
  if (count <= 0 || index >= len) return len;
  Unshare();
  if (!m_pData) return 0;
  char16_t* s = m_pData->m_String;
  if (int64_t(index) + count < len) {
    memmove(s + index, s + index + count, (size_t(len - index - count) + 1) * 2);
    m_pData->m_nDataLength = len - count;
  } else {
    s[index] = 0;
    m_pData->m_nDataLength = index;
  }
  return m_pData->m_nDataLength;
}

int32_t CZR_WideString::Replace(const char16_t* old_text, const char16_t* new_text) {
  if (IsEmpty() || !old_text || !*old_text) return 0;
  int32_t old_len = BoundedLength(old_text);
  int32_t new_len = BoundedLength(new_text);
  int32_t len = m_pData->m_nDataLength;
  // Count the occurrences as the search sees them (up to an embedded NUL).
  const char16_t* s = m_pData->m_String;
  int32_t count = 0;
  for (const char16_t* p = s; (p = wcsstr(p, old_text)) != nullptr; p += old_len) ++count;
  if (count == 0) return 0;
  int64_t result_len = int64_t(len) + int64_t(new_len - old_len) * count;
  if (result_len > kMaxBlockLength) return 0;
  if (result_len == 0) {
    Empty();
    return count;
  }
  // new_text may lie in this string: take a copy of it first when it does.
  const char16_t* insert = new_text;
  char16_t* insert_copy = nullptr;
  if (new_text && new_text >= s && new_text <= s + len) {
    insert_copy = static_cast<char16_t*>(ZR_MemAlloc(size_t(new_len) + 1, 2, 0));
    if (!insert_copy) return 0;
    CopyUnits(insert_copy, new_text, new_len);
    insert = insert_copy;
  }
  int32_t out_len = int32_t(result_len);
  bool in_place = IsPrivate(m_pData) && m_pData->m_nAllocLength >= out_len;
  if (in_place && new_len > old_len) {
    ReplaceGrowingInPlace(m_pData->m_String, len, old_text, old_len, insert, new_len, count);
  } else {
    // Left to right, into the own block when the text does not grow (the
    // write position never passes the read position), else into a new
    // block of exactly the new length.
    ZR_WideStringBlock* target = in_place ? m_pData : ZR_WideStringBlock::Create(out_len);
    if (!target) {
      ZR_MemFree(insert_copy, 0);
      return 0;
    }
    char16_t* d = target->m_String;
    const char16_t* src = s;
    int32_t w = 0;
    for (int32_t done = 0; done < count; ++done) {
      const char16_t* hit = wcsstr(src, old_text);
      int32_t keep = int32_t(hit - src);
      memmove(d + w, src, size_t(keep) * 2);
      w += keep;
      CopyUnits(d + w, insert, new_len);
      w += new_len;
      src = hit + old_len;
    }
    memmove(d + w, src, size_t(s + len - src) * 2);
    if (target != m_pData) {
      ZR_ReleaseStringBlock(m_pData);
      m_pData = target;
    }
  }
  m_pData->m_nDataLength = out_len;
  m_pData->m_String[out_len] = 0;
  ZR_MemFree(insert_copy, 0);
  return count;
}

// Substrings.

CZR_WideString CZR_WideString::Mid(int32_t index, int32_t count) const {
  int32_t len = GetLength();
  if (index < 0) index = 0;
  if (count < 0) count = 0;
  if (index >= len) return CZR_WideString();
  if (count > len - index) count = len - index;
  if (index == 0 && count == len) return *this;
  return CZR_WideString(m_pData->m_String + index, count);
}

CZR_WideString CZR_WideString::Mid(int32_t index) const {
  return Mid(index, GetLength() - (index < 0 ? 0 : index));
}

CZR_WideString CZR_WideString::Left(int32_t count) const {
  if (count <= 0 || IsEmpty()) return CZR_WideString();
  if (count >= GetLength()) return *this;
  return CZR_WideString(m_pData->m_String, count);
}

CZR_WideString CZR_WideString::Right(int32_t count) const {
  int32_t len = GetLength();
  if (count <= 0 || len == 0) return CZR_WideString();
  if (count >= len) return *this;
  return CZR_WideString(m_pData->m_String + len - count, count);
}

// Allocator-backed strings.

void CZR_AllocatedWideString::Set(const CZR_WideStringView& view, ZR_Allocator* allocator) {
  Empty(allocator);
  if (!view.GetPtr() || view.GetLength() <= 0) return;
  int32_t len = view.GetLength();
  if (len > kMaxBlockLength) return;
  void* mem = allocator ? allocator->Alloc(allocator, size_t(len) * 2 + 2)
                        : ZR_MemAlloc(size_t(len) + 1, 2, 0);
  if (!mem) return;
  m_pStr = static_cast<char16_t*>(mem);
  CopyUnits(m_pStr, view.GetPtr(), len);
  m_pStr[len] = 0;
  m_nLen = len;
}

void CZR_AllocatedWideString::Empty(ZR_Allocator* allocator) {
  void* storage = m_pStr;
  ZR_AllocatedStringEmpty(&storage, &m_nLen, allocator);
  m_pStr = nullptr;
}

void CZR_AllocatedWideString::TrimRight(const char16_t* set) {
  if (!set || !*set || !m_pStr || m_nLen <= 0) return;
  int32_t len = m_nLen;
  while (len > 0 && wcschr(set, m_pStr[len - 1]) && m_pStr[len - 1] != 0) --len;
  m_nLen = len;
  m_pStr[len] = 0;
}
