/*
 * Keeps bytes in one block obtained through an allocator and adds raw data, text, numbers and
 * UTF-16 units at its end. Appending secures room through Grow, then copies and advances the size,
 * so a failed growth leaves the size as it was. Growing can move the block, so pointers and views
 * taken earlier hold only until the next call that grows it. Detach passes the block to the
 * caller, and the same object can then be filled again.
 */
#include "core/foundation/zr_buffer.h"

#include <climits>
#include <cstring>

#include "core/foundation/zr_storage_p.h"

// ---------------------------------------------------------------------------
// CZR_GrowBuffer

CZR_GrowBuffer::CZR_GrowBuffer(ZR_Allocator* allocator)
    : m_pAllocator(allocator), m_nGrowthStep(0), m_pBuffer(nullptr), m_nSize(0), m_nCapacity(0) {}

CZR_GrowBuffer::~CZR_GrowBuffer() { zr_storage::Free(m_pAllocator, m_pBuffer); }

bool CZR_GrowBuffer::Grow(int more) {
  if (more < 0) return false;
  // The sum is taken in 64 bits because size plus more can exceed an int.
  const int64_t needed = static_cast<int64_t>(m_nSize) + more;
  if (needed <= m_nCapacity) return true;
  if (needed > static_cast<int64_t>(zr_storage::kMaxBlockBytes)) return false;
  int64_t step = m_nGrowthStep;
  if (step <= 0) {
    step = m_nCapacity / 4;
    if (step < 128) step = 128;
  }
  // Rounds up to a multiple of the step: with capacity 1000 and 1001 bytes needed, the automatic
  // step is 250 and the new capacity 1250.
  int64_t capacity = (needed + step - 1) / step * step;
  // Rounding up to the step never takes the block past the largest size.
  if (capacity > static_cast<int64_t>(zr_storage::kMaxBlockBytes)) capacity = needed;
  void* block = zr_storage::Realloc(m_pAllocator, m_pBuffer, static_cast<size_t>(capacity));
  if (!block) return false;
  m_pBuffer = static_cast<uint8_t*>(block);
  m_nCapacity = static_cast<int>(capacity);
  return true;
}

bool CZR_GrowBuffer::Reserve(int capacity, int growthStep) {
  m_nGrowthStep = growthStep < 0 ? 0 : growthStep;
  if (capacity <= m_nCapacity) return true;
  // Grow counts from the size, not the capacity; the difference is positive here because the size
  // never exceeds the capacity.
  return Grow(capacity - m_nSize);
}

bool CZR_GrowBuffer::Append(const void* data, int size) {
  if (size < 0) return false;
  // The data may lie inside this buffer, which growing can move.
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const bool inside = src && m_pBuffer && src >= m_pBuffer && src < m_pBuffer + m_nCapacity;
  const size_t offset = inside ? static_cast<size_t>(src - m_pBuffer) : 0;
  // Appending 0 bytes before any storage exists passes Grow but still returns false, for lack of a
  // block.
  if (!Grow(size) || !m_pBuffer) return false;
  if (src && size > 0) {
    if (inside) src = m_pBuffer + offset;
    std::memmove(m_pBuffer + m_nSize, src, static_cast<size_t>(size));
  }
  m_nSize += size;
  return true;
}

bool CZR_GrowBuffer::AppendByte(uint8_t byte) {
  if (m_nSize >= m_nCapacity && !Grow(1)) return false;
  m_pBuffer[m_nSize++] = byte;
  return true;
}

uint8_t* CZR_GrowBuffer::Detach() {
  uint8_t* block = m_pBuffer;
  m_pBuffer = nullptr;
  m_nSize = 0;
  m_nCapacity = 0;
  return block;
}

CZR_ByteStringView CZR_GrowBuffer::GetView() const {
  return CZR_ByteStringView(m_pBuffer, m_nSize);
}

// ---------------------------------------------------------------------------
// CZR_ByteTextWriter

CZR_ByteTextWriter& CZR_ByteTextWriter::operator<<(const CZR_ByteStringView& text) {
  Append(text.GetCStr(), text.GetLength());
  return *this;
}

CZR_ByteTextWriter& CZR_ByteTextWriter::operator<<(int value) {
  char scratch[32];
  Append(scratch, ZR_FormatInteger(value, scratch, ZR_FORMAT_SIGNED));
  return *this;
}

CZR_ByteTextWriter& CZR_ByteTextWriter::operator<<(double value) {
  char scratch[32];
  int length = ZR_FormatFloat(static_cast<float>(value), scratch);
  Append(scratch, length);
  return *this;
}

CZR_ByteTextWriter& CZR_ByteTextWriter::operator<<(const CZR_ByteTextWriter& other) {
  // Appending a writer to itself doubles its content, as Append finds the source again after a
  // move.
  Append(other.m_pBuffer, other.m_nSize);
  return *this;
}

void CZR_ByteTextWriter::CopyToAllocated(CZR_AllocatedByteString& dest) const {
  dest.Set(GetView(), m_pAllocator);
}

// ---------------------------------------------------------------------------
// CZR_WideTextWriter

bool CZR_WideTextWriter::AppendChar(char16_t unit) {
  if (m_nCapacity - m_nSize < 2 && !Grow(2)) return false;
  // Copied bytewise, since earlier byte appends can leave the size odd and the target unaligned.
  std::memcpy(m_pBuffer + m_nSize, &unit, 2);
  m_nSize += 2;
  return true;
}
