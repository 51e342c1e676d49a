// Growable byte buffer and the byte and UTF-16 text writers built on it.
#pragma once

#include <cstdint>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"

class CZR_WideStringView;
class CZR_AllocatedWideString;

// Byte buffer that grows by a step (automatic: a quarter of the capacity,
// at least 128 bytes) and can hand its storage over without copying.
class CZR_GrowBuffer : public CZR_Object {
 public:
  explicit CZR_GrowBuffer(ZR_Allocator* allocator = nullptr);
  ~CZR_GrowBuffer();
  CZR_GrowBuffer(const CZR_GrowBuffer&) = delete;
  CZR_GrowBuffer& operator=(const CZR_GrowBuffer&) = delete;

  // Stores the growth step (0 = automatic) and grows to at least the given
  // capacity.
  bool Reserve(int capacity, int growthStep);

  // Appends size bytes; with null data the size grows over whatever the
  // bytes hold. False when the buffer cannot grow, or still has no storage.
  bool Append(const void* data, int size);
  bool AppendByte(uint8_t byte);

  // Size 0; the storage is kept.
  void Clear() { m_nSize = 0; }

  // Gives up the storage without freeing it and returns it; the caller frees
  // it through the same allocator (or ZR_MemFree). The buffer becomes empty.
  uint8_t* Detach();

  CZR_ByteStringView GetView() const;
  uint8_t* GetBuffer() const { return m_pBuffer; }
  int GetSize() const { return m_nSize; }
  int GetCapacity() const { return m_nCapacity; }
  int GetGrowthStep() const { return m_nGrowthStep; }
  ZR_Allocator* GetAllocator() const { return m_pAllocator; }

 protected:
  // Makes room for more bytes after the current size.
  bool Grow(int more);

  ZR_Allocator* m_pAllocator;
  int m_nGrowthStep;
  uint8_t* m_pBuffer;
  int m_nSize;
  int m_nCapacity;
};

// Buffer that appends text and numbers. The stream operators ignore a failed
// growth.
class CZR_ByteTextWriter : public CZR_GrowBuffer {
 public:
  using CZR_GrowBuffer::CZR_GrowBuffer;

  CZR_ByteTextWriter& operator<<(const CZR_ByteStringView& text);
  CZR_ByteTextWriter& operator<<(const char* text) { return *this << CZR_ByteStringView(text); }
  // Decimal, with a minus sign for negatives.
  CZR_ByteTextWriter& operator<<(int value);
  // Narrowed to single precision and written as ZR_FormatFloat writes it.
  CZR_ByteTextWriter& operator<<(double value);
  CZR_ByteTextWriter& operator<<(const CZR_ByteTextWriter& other);

  // Sets dest to a copy of the content, allocated through this buffer's
  // allocator.
  void CopyToAllocated(CZR_AllocatedByteString& dest) const;
};

// Buffer of UTF-16 code units (two bytes each, machine order).
class CZR_WideTextWriter : public CZR_GrowBuffer {
 public:
  using CZR_GrowBuffer::CZR_GrowBuffer;

  bool AppendChar(char16_t unit);
  CZR_WideTextWriter& operator<<(const CZR_WideStringView& text);

  // Whole code units held (an odd trailing byte is not counted).
  int GetLength() const { return m_nSize / 2; }
  const char16_t* GetUnits() const { return reinterpret_cast<const char16_t*>(m_pBuffer); }
  CZR_WideStringView GetWideView() const;

  void CopyToAllocated(CZR_AllocatedWideString& dest) const;
};
