/*
 * Implements the wide string on top of a reference-counted, copy-on-write block. Most methods pass
 * m_pData to the shared Ops templates, which copy a block held by others before writing to it,
 * while searching, comparing and Replace are done here. An empty string may have no block at all
 * or a block of length 0, so code must check for both. Searches through the C library stop at an
 * embedded NUL, whereas lengths, copies and view comparisons cover the whole text. The
 * allocator-backed string at the end is separate: it owns plain storage and takes its allocator on
 * each call.
 */
#include "core/foundation/zr_widestring.h"

#include <windows.h>

#include <cstring>

#include "core/foundation/zr_string_block_p.h"

namespace {

using Ops = zr_string_block::Ops<ZR_WideStringBlock>;

inline int Sign(int d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Replacement that lengthens the text inside a block large enough for the
// result: each occurrence from the left shifts the tail after it to its
// final place, then the new text is copied over.
void ReplaceGrowingInPlace(char16_t* s, int32_t len, const char16_t* old_text, int32_t old_len,
                           const char16_t* insert, int32_t new_len, int32_t count) {
  // Replacing "." by "--" in "a.b.c" gives "a--b.c" (length 6, pos 3), then "a--b--c" (length 7).
  // Searching on from pos keeps inserted text from being matched again. The terminator is
  // rewritten each round because the next wcsstr needs it. The hit is not tested for null: count
  // must come from the same left-to-right search.
  int32_t cur_len = len;
  int32_t pos = 0;
  for (int32_t done = 0; done < count; ++done) {
    const char16_t* hit = wcsstr(s + pos, old_text);
    int32_t at = int32_t(hit - s);
    int32_t tail = cur_len - at - old_len;
    memmove(s + at + new_len, s + at + old_len, size_t(tail) * 2);
    Ops::Copy(s + at, insert, new_len);
    cur_len += new_len - old_len;
    s[cur_len] = 0;
    pos = at + new_len;
  }
}

}  // namespace

int32_t ZR_WideStrLen(const char16_t* str) {
  if (!str) return 0;
  // The bound keeps the result within int32_t.
  return int32_t(wcsnlen(str, size_t(INT32_MAX)));
}

ZR_WideStringBlock* ZR_WideStringBlock::Create(int32_t len) { return Ops::Create(len); }

bool CZR_WideStringView::operator==(const CZR_WideStringView& other) const {
  // The length test comes first, and empty views skip memcmp, so their pointers are never looked
  // at.
  return m_Length == other.m_Length &&
         (m_Length == 0 || memcmp(m_Ptr, other.m_Ptr, size_t(m_Length) * 2) == 0);
}

// Construction and release.

CZR_WideString::CZR_WideString(const char16_t* str, int32_t len) {
  // A negative len means "up to the terminator"; otherwise exactly len units are copied, embedded
  // NULs included. Text too long for a block, or a failed allocation, leaves the string without
  // one.
  if (len < 0) len = Ops::Length(str);
  if (len > 0 && str) m_pData = Ops::NewWith(str, len);
}

CZR_WideString::CZR_WideString(const CZR_WideStringView& view) {
  if (view.GetLength() > 0) m_pData = Ops::NewWith(view.GetPtr(), view.GetLength());
}

CZR_WideString::CZR_WideString(const CZR_WideStringView& first,
                               const CZR_WideStringView& second) {
  // One allocation of the exact combined length serves operator+. Either part may be empty, since
  // Ops::Copy skips a count of 0.
  if (first.GetLength() > 0 || second.GetLength() > 0)
    m_pData = Ops::NewWith(first.GetPtr(), first.GetLength(), second.GetPtr(), second.GetLength());
}

CZR_WideString::CZR_WideString(const CZR_WideString& other) { CopyFrom(other); }

// Overwrites m_pData without releasing it, so it may only be called on a string that holds no
// block, as in the copy constructor.
void CZR_WideString::CopyFrom(const CZR_WideString& other) {
  Ops::CopyFrom(m_pData, other.m_pData);
}

// Apart from the test for 0, len is not used: u"abc" with len 2 still gives "abc".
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
  // Needs len > 0, which is why the assignment operators send empty input to Empty instead. src
  // may point into this string's own text.
  return Ops::AssignCopy(m_pData, src, len);
}

CZR_WideString& CZR_WideString::operator=(const char16_t* str) {
  if (!str || !*str)
    Empty();
  else
    AssignCopy(str, Ops::Length(str));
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
  Ops::Assign(m_pData, other.m_pData);
  return *this;
}

CZR_WideString& CZR_WideString::operator=(CZR_WideString&& other) noexcept {
  // Without this test a self-move would release the block and leave the string empty. The
  // reference is handed over, so the count does not change.
  if (this != &other) {
    ZR_ReleaseStringBlock(m_pData);
    m_pData = other.m_pData;
    other.m_pData = nullptr;
  }
  return *this;
}

void CZR_WideString::AppendUnits(const char16_t* src, int32_t len) {
  Ops::Append(m_pData, src, len);
}

CZR_WideString& CZR_WideString::operator+=(char16_t ch) {
  // Room left in an unshared block: in place, without the general path.
  ZR_WideStringBlock* block = m_pData;
  if (block && block->m_nDataLength < block->m_nAllocLength && Ops::IsPrivate(block)) {
    block->m_String[block->m_nDataLength] = ch;
    block->m_String[++block->m_nDataLength] = 0;
    return *this;
  }
  // Ops::Append leaves spare room when it outgrows an unshared block: a full block of 10 units
  // becomes one of 16 (11 + 5), and the next five characters take the short path above.
  AppendUnits(&ch, 1);
  return *this;
}

CZR_WideString& CZR_WideString::operator+=(const char16_t* str) {
  if (str) AppendUnits(str, Ops::Length(str));
  return *this;
}

CZR_WideString& CZR_WideString::operator+=(const CZR_WideString& str) {
  // Appending a string to itself works: Ops::Append writes behind the source text, or copies it to
  // a new block before releasing the old one.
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
  // Ends at the first NUL on either side, unlike the overload below, which goes by stored lengths.
  // A text of 'a', NUL, 'b' equals u"a" here but is greater than the string "a" there.
  if (IsEmpty()) return (str && *str) ? -1 : 0;
  if (!str) str = u"";
  const char16_t* a = m_pData->m_String;
  while (*a && *a == *str) ++a, ++str;
  return Sign(int(*a) - int(*str));
}

int CZR_WideString::Compare(const CZR_WideString& other) const {
  if (IsEmpty()) return other.IsEmpty() ? 0 : -1;
  if (other.IsEmpty()) return 1;
  int32_t len = GetLength(), olen = other.GetLength();
  int32_t common = len < olen ? len : olen;
  const char16_t* a = m_pData->m_String;
  const char16_t* b = other.m_pData->m_String;
  // Units are compared by number, not by locale; when the common part is equal, the shorter text
  // sorts first.
  for (int32_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (len == olen) return 0;
  return len < olen ? -1 : 1;
}

int CZR_WideString::CompareNoCase(const char16_t* str) const {
  if (IsEmpty()) return (str && *str) ? -1 : 0;
  // Only the sign of this result has a meaning; it is not reduced to -1 or 1 as in Compare.
  return _wcsicmp(m_pData->m_String, str ? str : u"");
}

int32_t CZR_WideString::Find(const char16_t* sub, int32_t start) const {
  // A start equal to the length is accepted and searches from the terminator, so only an empty sub
  // is found there: on "abc", Find(u"", 3) gives 3. The single-character overload rejects that
  // start.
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

void CZR_WideString::Unshare() { Ops::Unshare(m_pData); }

// Does not promise to keep the text: a shared or too small block is released and replaced by an
// unfilled one whose length is already len. A private block that is large enough is returned with
// its old length, so the caller must set the final length.
char16_t* CZR_WideString::ReserveUnshared(int32_t len) {
  return Ops::ReserveUnshared(m_pData, len);
}

// Keeps the current text but leaves the stored length alone, so ReleaseBuffer must follow once the
// caller has written. Null is returned when memory runs out, and the string is then empty.
char16_t* CZR_WideString::GetBuffer(int32_t len) { return Ops::GetBuffer(m_pData, len); }

// A negative len looks for the terminator within the capacity, and a larger one is cut to the
// capacity. After GetBuffer(10) on an empty string, ReleaseBuffer(4) sets the length to 4; 0 drops
// the block.
int32_t CZR_WideString::ReleaseBuffer(int32_t len) { return Ops::ReleaseBuffer(m_pData, len); }

void CZR_WideString::SetAt(int32_t index, char16_t ch) { Ops::SetAt(m_pData, index, ch); }

void CZR_WideString::MakeUpper() {
  if (GetLength() <= 0) return;
  // Other strings sharing the block must keep their case. Unshare leaves m_pData null when its
  // copy cannot be allocated, hence the test after it.
  Unshare();
  if (m_pData) _wcsupr(m_pData->m_String);
}

// Returns the new length. On "abcdef", Delete(1, 2) leaves "adef" and returns 4; Delete(4, 10)
// runs past the end and just cuts the text to "abcd".
int32_t CZR_WideString::Delete(int32_t index, int32_t count) {
  return Ops::Delete(m_pData, index, count);
}

// Returns the number of replacements. It returns 0 with the text unchanged when nothing matches,
// the result would be too long, or memory runs out.
int32_t CZR_WideString::Replace(const char16_t* old_text, const char16_t* new_text) {
  if (IsEmpty() || !old_text || !*old_text) return 0;
  int32_t old_len = Ops::Length(old_text);
  int32_t new_len = Ops::Length(new_text);
  int32_t len = m_pData->m_nDataLength;
  // Count the occurrences as the search sees them (up to an embedded NUL).
  const char16_t* s = m_pData->m_String;
  int32_t count = 0;
  // Stepping by old_len counts occurrences that do not overlap: "aa" occurs once in "aaa". The
  // replacing loops below step the same way and depend on this count.
  for (const char16_t* p = s; (p = wcsstr(p, old_text)) != nullptr; p += old_len) ++count;
  if (count == 0) return 0;
  // Computed in 64 bits, since the growth times the count can exceed 32 bits before the limit is
  // checked.
  int64_t result_len = int64_t(len) + int64_t(new_len - old_len) * count;
  if (result_len > Ops::kMaxLength) return 0;
  if (result_len == 0) {
    Empty();
    return count;
  }
  // new_text may lie in this string: take a copy of it first when it does.
  const char16_t* insert = new_text;
  char16_t* insert_copy = nullptr;
  if (new_text && new_text >= s && new_text <= s + len) {
    // Writing in place could overwrite new_text before its last use. The copy has no terminator
    // and is used only with new_len; the extra unit keeps the request above zero when new_len is
    // 0.
    insert_copy = static_cast<char16_t*>(ZR_MemAlloc(size_t(new_len) + 1, 2, 0));
    if (!insert_copy) return 0;
    Ops::Copy(insert_copy, new_text, new_len);
    insert = insert_copy;
  }
  int32_t out_len = int32_t(result_len);
  // A block that others also hold is never written to, however much room it has.
  bool in_place = Ops::IsPrivate(m_pData) && m_pData->m_nAllocLength >= out_len;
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
    // Turning "--" into "." in "a--b--c" writes "a." (w = 2, reading on at 3), then "b." (w = 4,
    // reading on at 6), and the last move adds "c". Memmove is needed because source and target
    // may overlap in the same block.
    int32_t w = 0;
    for (int32_t done = 0; done < count; ++done) {
      const char16_t* hit = wcsstr(src, old_text);
      int32_t keep = int32_t(hit - src);
      memmove(d + w, src, size_t(keep) * 2);
      w += keep;
      Ops::Copy(d + w, insert, new_len);
      w += new_len;
      src = hit + old_len;
    }
    // Counts to the stored length, so text behind an embedded NUL is carried over as well. The
    // terminator is not included and is written below.
    memmove(d + w, src, size_t(s + len - src) * 2);
    if (target != m_pData) {
      // Only now may the old block go, because src and s point into it; from here on the text is
      // reached through m_pData.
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
  // Written as a subtraction so that index + count cannot overflow. Mid(4, 10) of "abcdef" is cut
  // to 2 units, "ef". A range covering the whole text returns *this, which can share the block
  // instead of copying.
  if (count > len - index) count = len - index;
  if (index == 0 && count == len) return *this;
  return CZR_WideString(m_pData->m_String + index, count);
}

CZR_WideString CZR_WideString::Mid(int32_t index) const {
  // An index past the end makes this count negative; the other overload then returns an empty
  // string.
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
  zr_string_block::SetAllocated(m_pStr, m_nLen, view.GetPtr(), view.GetLength(), allocator);
}

void CZR_AllocatedWideString::Empty(ZR_Allocator* allocator) {
  void* storage = m_pStr;
  ZR_AllocatedStringEmpty(&storage, &m_nLen, allocator);
  m_pStr = nullptr;
}

// Shortens the text in place and keeps the storage, so no allocator is needed: "ab  " trimmed by
// u" " gets length 2. The separate test for 0 is there because wcschr also matches the terminator
// of set, which would make a trailing NUL count as part of it.
void CZR_AllocatedWideString::TrimRight(const char16_t* set) {
  if (!set || !*set || !m_pStr || m_nLen <= 0) return;
  int32_t len = m_nLen;
  while (len > 0 && wcschr(set, m_pStr[len - 1]) && m_pStr[len - 1] != 0) --len;
  m_nLen = len;
  m_pStr[len] = 0;
}
