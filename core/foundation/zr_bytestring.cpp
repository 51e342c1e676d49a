/*
 * Implements a copy-on-write byte string over reference-counted blocks, plus the emptying and
 * setting of allocator-backed strings. Copies can share a block, so a method that writes
 * characters in place first makes sure the block is private, through Unshare, GetBuffer or a check
 * of its own. That step can replace the block or, when memory runs out, leave the string null, so
 * character pointers are taken after it and the block is checked again. Much of the block handling
 * is delegated to Ops, while searching, comparing, replacing and slicing are done here by length.
 */
#include "core/foundation/zr_bytestring.h"

#include <cstring>

#include "core/foundation/zr_string_block_p.h"

namespace {

using Ops = zr_string_block::Ops<ZR_StringBlock>;

}  // namespace

ZR_StringBlock* ZR_StringBlock::Create(int32_t len) { return Ops::Create(len); }

void ZR_ReleaseStringBlock(void* block) {
  if (!block) return;
  // The decision to free rests on the result of this one atomic operation.
  auto* refs = static_cast<std::atomic<int32_t>*>(block);
  // fetch_sub returns the count before the decrement: 2 means another holder remains, 1 means this
  // was the last. A never-shared block has a negative count, so its first release frees it. The
  // acquire-release order makes writes by other former holders visible before the memory goes.
  if (refs->fetch_sub(1, std::memory_order_acq_rel) <= 1) ZR_MemFree(block, 0);
}

const uint8_t* ZR_FindBytes(const uint8_t* haystack, int32_t length, const uint8_t* needle,
                            int32_t needle_length) {
  if (needle_length <= 0 || needle_length > length || !haystack || !needle) return nullptr;
  return static_cast<const uint8_t*>(
      memmem(haystack, size_t(length), needle, size_t(needle_length)));
}

// Construction and release.

CZR_ByteString::CZR_ByteString(const char* str, int32_t len) {
  if (len < 0) len = Ops::Length(str);
  if (len > 0 && str) m_pData = Ops::NewWith(str, len);
}

CZR_ByteString::CZR_ByteString(const uint8_t* bytes, int32_t len) {
  if (len > 0 && bytes) m_pData = Ops::NewWith(reinterpret_cast<const char*>(bytes), len);
}

CZR_ByteString::CZR_ByteString(const CZR_ByteStringView& view) {
  if (view.GetLength() > 0) m_pData = Ops::NewWith(view.GetCStr(), view.GetLength());
}

CZR_ByteString::CZR_ByteString(const CZR_ByteStringView& first,
                               const CZR_ByteStringView& second) {
  // Two empty views leave the block null, the form an empty string takes. Otherwise one allocation
  // holds both parts, which is why the + operators build their result through this constructor.
  if (first.GetLength() > 0 || second.GetLength() > 0)
    m_pData = Ops::NewWith(first.GetCStr(), first.GetLength(), second.GetCStr(),
                           second.GetLength());
}

CZR_ByteString::CZR_ByteString(const CZR_ByteString& other) { CopyFrom(other); }

void CZR_ByteString::CopyFrom(const CZR_ByteString& other) {
  Ops::CopyFrom(m_pData, other.m_pData);
}

void CZR_ByteString::Empty() {
  ZR_ReleaseStringBlock(m_pData);
  m_pData = nullptr;
}

void CZR_ByteString::Load(const uint8_t* bytes, int32_t len) {
  // The bytes may lie in the current block: copy before releasing it.
  ZR_StringBlock* block =
      (len > 0 && bytes) ? Ops::NewWith(reinterpret_cast<const char*>(bytes), len) : nullptr;
  ZR_ReleaseStringBlock(m_pData);
  m_pData = block;
}

// Assignment and appending.

bool CZR_ByteString::AssignCopy(const char* src, int32_t len) {
  return Ops::AssignCopy(m_pData, src, len);
}

CZR_ByteString& CZR_ByteString::operator=(const char* str) {
  // Empty text goes to Empty because AssignCopy expects a length above 0.
  if (!str || !*str)
    Empty();
  else
    AssignCopy(str, Ops::Length(str));
  return *this;
}

CZR_ByteString& CZR_ByteString::operator=(const CZR_ByteStringView& view) {
  if (view.GetLength() <= 0)
    Empty();
  else
    AssignCopy(view.GetCStr(), view.GetLength());
  return *this;
}

CZR_ByteString& CZR_ByteString::operator=(const CZR_ByteString& other) {
  Ops::Assign(m_pData, other.m_pData);
  return *this;
}

CZR_ByteString& CZR_ByteString::operator=(CZR_ByteString&& other) noexcept {
  // Without this test, a self-move would release the string's own block and leave it null, losing
  // the content.
  if (this != &other) {
    ZR_ReleaseStringBlock(m_pData);
    m_pData = other.m_pData;
    other.m_pData = nullptr;
  }
  return *this;
}

void CZR_ByteString::AppendBytes(const char* src, int32_t len) {
  Ops::Append(m_pData, src, len);
}

CZR_ByteString& CZR_ByteString::operator+=(const char* str) {
  if (str) AppendBytes(str, Ops::Length(str));
  return *this;
}

CZR_ByteString& CZR_ByteString::operator+=(char ch) {
  // Room left in an unshared block: in place, without the general path.
  ZR_StringBlock* block = m_pData;
  // With length 5 and allocated length 8, the character goes to index 5 and the terminator to 6. A
  // shared or full block takes the general path below, so other holders never see the change.
  if (block && block->m_nDataLength < block->m_nAllocLength && Ops::IsPrivate(block)) {
    block->m_String[block->m_nDataLength] = ch;
    block->m_String[++block->m_nDataLength] = 0;
    return *this;
  }
  AppendBytes(&ch, 1);
  return *this;
}

CZR_ByteString& CZR_ByteString::operator+=(const CZR_ByteString& str) {
  if (str.m_pData) AppendBytes(str.m_pData->m_String, str.m_pData->m_nDataLength);
  return *this;
}

CZR_ByteString& CZR_ByteString::operator+=(const CZR_ByteStringView& view) {
  AppendBytes(view.GetCStr(), view.GetLength());
  return *this;
}

CZR_ByteString operator+(const CZR_ByteString& a, const CZR_ByteString& b) {
  return CZR_ByteString(CZR_ByteStringView(a), CZR_ByteStringView(b));
}
CZR_ByteString operator+(const char* a, const CZR_ByteString& b) {
  return CZR_ByteString(CZR_ByteStringView(a), CZR_ByteStringView(b));
}
CZR_ByteString operator+(const CZR_ByteString& a, const char* b) {
  return CZR_ByteString(CZR_ByteStringView(a), CZR_ByteStringView(b));
}
CZR_ByteString operator+(const CZR_ByteString& a, char b) {
  // The explicit length 1 keeps a NUL byte as a character; the view of the parameter lasts until
  // the constructor has copied it.
  return CZR_ByteString(CZR_ByteStringView(a), CZR_ByteStringView(&b, 1));
}

// Queries.

bool CZR_ByteString::Equal(const CZR_ByteStringView& view) const {
  if (!m_pData) return view.GetLength() == 0;
  return CZR_ByteStringView(m_pData->m_String, m_pData->m_nDataLength) == view;
}

// Folds only A to Z, so bytes above 0x7F must match exactly.
bool CZR_ByteString::EqualNoCase(const CZR_ByteStringView& view) const {
  int32_t len = GetLength();
  if (len != view.GetLength()) return false;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(c_str());
  const unsigned char* b = view.GetPtr();
  for (int32_t i = 0; i < len; ++i) {
    unsigned ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return false;
  }
  return true;
}

int CZR_ByteString::Compare(const CZR_ByteStringView& view) const {
  int32_t len = GetLength();
  if (!m_pData) return view.GetLength() ? -1 : 0;
  int32_t common = len < view.GetLength() ? len : view.GetLength();
  // With nothing in common memcmp is skipped, as an empty view may hold a null pointer. "ab"
  // against "abc" ties over 2 bytes and then gives -1 by length.
  if (common) {
    int r = memcmp(m_pData->m_String, view.GetCStr(), size_t(common));
    if (r) return r < 0 ? -1 : 1;
  }
  if (len == view.GetLength()) return 0;
  return len < view.GetLength() ? -1 : 1;
}

int32_t CZR_ByteString::Find(char ch, int32_t start) const {
  if (!m_pData || start < 0 || start >= m_pData->m_nDataLength) return -1;
  // As strchr: an embedded NUL ends the search (the block is terminated).
  const char* hit = strchr(m_pData->m_String + start, ch);
  return hit ? int32_t(hit - m_pData->m_String) : -1;
}

int32_t CZR_ByteString::Find(const CZR_ByteStringView& sub, int32_t start) const {
  // Unlike the single-byte search, start may equal the length; the remaining range is then empty
  // and the result is -1. Embedded NULs do not stop this search.
  if (!m_pData || start < 0 || start > m_pData->m_nDataLength) return -1;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(m_pData->m_String);
  const uint8_t* hit =
      ZR_FindBytes(base + start, m_pData->m_nDataLength - start, sub.GetPtr(), sub.GetLength());
  return hit ? int32_t(hit - base) : -1;
}

int32_t CZR_ByteString::ReverseFind(char ch) const {
  if (!m_pData || m_pData->m_nDataLength == 0) return -1;
  const void* hit = memrchr(m_pData->m_String, ch, size_t(m_pData->m_nDataLength));
  return hit ? int32_t(static_cast<const char*>(hit) - m_pData->m_String) : -1;
}

// Mutators.

void CZR_ByteString::Unshare() { Ops::Unshare(m_pData); }

char* CZR_ByteString::ReserveUnshared(int32_t len) { return Ops::ReserveUnshared(m_pData, len); }

char* CZR_ByteString::GetBuffer(int32_t len) { return Ops::GetBuffer(m_pData, len); }

int32_t CZR_ByteString::ReleaseBuffer(int32_t len) { return Ops::ReleaseBuffer(m_pData, len); }

void CZR_ByteString::SetAt(int32_t index, char ch) { Ops::SetAt(m_pData, index, ch); }

int32_t CZR_ByteString::Insert(int32_t index, char ch) {
  int32_t len = GetLength();
  if (index < 0) index = 0;
  if (index > len) index = len;
  // At the maximum length nothing is inserted and the unchanged length is returned.
  if (len >= Ops::kMaxLength) return len;
  char* s = GetBuffer(len + 1);
  // The request is for at least 1 byte, so null here means the allocation failed and the string is
  // already empty, hence length 0.
  if (!s) return 0;
  // The extra byte carries the terminator along: inserting at 1 in "abc" moves the 3 bytes "bc"
  // and NUL. The ranges overlap, so memcpy would not do.
  memmove(s + index + 1, s + index, size_t(len - index) + 1);
  s[index] = ch;
  m_pData->m_nDataLength = len + 1;
  return len + 1;
}

int32_t CZR_ByteString::Delete(int32_t index, int32_t count) {
  return Ops::Delete(m_pData, index, count);
}

int32_t CZR_ByteString::Remove(char ch) {
  if (!m_pData || m_pData->m_nDataLength == 0) return 0;
  int32_t len = m_pData->m_nDataLength;
  // Looking first avoids copying a shared block when there is nothing to remove.
  if (!memchr(m_pData->m_String, ch, size_t(len))) return 0;
  Unshare();
  if (!m_pData) return 0;
  char* s = m_pData->m_String;
  int32_t out = 0;
  // Compacts in place; out never passes i, so no unread byte is overwritten. Removing 'a' from
  // "banana" leaves "bnn" and returns 3.
  for (int32_t i = 0; i < len; ++i)
    if (s[i] != ch) s[out++] = s[i];
  s[out] = 0;
  m_pData->m_nDataLength = out;
  return len - out;
}

// Works in two passes, one counting the matches to size the new block exactly and one building it.
// The old block stays alive until the second pass ends, so both arguments may view this string's
// own text.
int32_t CZR_ByteString::Replace(const CZR_ByteStringView& old_text,
                                const CZR_ByteStringView& new_text) {
  int32_t old_len = old_text.GetLength();
  if (!m_pData || old_len <= 0) return 0;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(m_pData->m_String);
  const uint8_t* end = base + m_pData->m_nDataLength;
  int32_t count = 0;
  for (const uint8_t* p = base;; ++count) {
    p = ZR_FindBytes(p, int32_t(end - p), old_text.GetPtr(), old_len);
    if (!p) break;
    // Stepping over the whole match keeps matches from overlapping: "aa" is found once in "aaa".
    p += old_len;
  }
  if (count == 0) return 0;
  // Computed in 64 bits, since many matches with a longer replacement can exceed an int. Replacing
  // "X" by "--" in "aXbX" gives 4 + 1 * 2 = 6.
  int64_t new_len =
      int64_t(m_pData->m_nDataLength) + int64_t(new_text.GetLength() - old_len) * count;
  if (new_len == 0) {
    Empty();
    return count;
  }
  // A result that is too long leaves the string unchanged and reports 0, whereas a failed
  // allocation below empties it.
  if (new_len > Ops::kMaxLength) return 0;
  ZR_StringBlock* block = ZR_StringBlock::Create(int32_t(new_len));
  if (!block) {
    Empty();
    return 0;
  }
  char* out = block->m_String;
  // Each round copies the run before the next match, then the replacement. The last round finds no
  // match and copies the tail up to end.
  for (const uint8_t* p = base;;) {
    const uint8_t* hit = ZR_FindBytes(p, int32_t(end - p), old_text.GetPtr(), old_len);
    const uint8_t* stop = hit ? hit : end;
    memcpy(out, p, size_t(stop - p));
    out += stop - p;
    if (!hit) break;
    if (new_text.GetLength() > 0) {
      memcpy(out, new_text.GetCStr(), size_t(new_text.GetLength()));
      out += new_text.GetLength();
    }
    p = hit + old_len;
  }
  ZR_ReleaseStringBlock(m_pData);
  m_pData = block;
  return count;
}

void CZR_ByteString::MakeLower() {
  if (!m_pData || m_pData->m_nDataLength == 0) return;
  // Lower-casing writes in place, so other holders of the block must be split off first.
  Unshare();
  if (!m_pData) return;
  for (char* s = m_pData->m_String; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = char(*s + ('a' - 'A'));
}

// Substrings.

CZR_ByteString CZR_ByteString::Mid(int32_t index, int32_t count) const {
  int32_t len = GetLength();
  if (index < 0) index = 0;
  if (count < 0) count = 0;
  if (index >= len) return CZR_ByteString();
  // Comparing with len - index avoids the overflow that index + count could cause. Mid(2, INT_MAX)
  // on "hello" gets count 3.
  if (count > len - index) count = len - index;
  if (index == 0 && count == len) return *this;
  return CZR_ByteString(m_pData->m_String + index, count);
}

CZR_ByteString CZR_ByteString::Mid(int32_t index) const {
  if (index < 0) index = 0;
  // An index past the end makes the count negative; the other overload turns that into an empty
  // string.
  return Mid(index, GetLength() - index);
}

CZR_ByteString CZR_ByteString::Left(int32_t count) const {
  if (count < 0) count = 0;
  if (count >= GetLength()) return *this;
  return Mid(0, count);
}

CZR_ByteString CZR_ByteString::Right(int32_t count) const {
  int32_t len = GetLength();
  if (count >= len) return *this;
  if (count <= 0) return CZR_ByteString();
  // Right(2) of "hello" becomes Mid(3, 2), giving "lo".
  return Mid(len - count, count);
}

// Allocator-backed strings.

void ZR_AllocatedStringEmpty(void** storage, int32_t* length, ZR_Allocator* allocator) {
  if (*storage) ZR_FreeWith(*storage, allocator);
  *storage = nullptr;
  *length = 0;
}

void CZR_AllocatedByteString::Empty(ZR_Allocator* allocator) {
  void* p = m_pStr;
  // The helper takes a void pointer's address, so it clears the local copy and the member has to
  // be nulled separately.
  ZR_AllocatedStringEmpty(&p, &m_nLen, allocator);
  m_pStr = nullptr;
}

// The struct does not remember its allocator, so callers must pass the same one to each Set and
// Empty on a string.
void CZR_AllocatedByteString::Set(const CZR_ByteStringView& view, ZR_Allocator* allocator) {
  zr_string_block::SetAllocated(m_pStr, m_nLen, view.GetCStr(), view.GetLength(), allocator);
}
