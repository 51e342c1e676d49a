// Arrays of fixed-size units in one contiguous block that grows by a step,
// their typed forms, and the chunked array whose units never move.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/foundation/zr_memory.h"

// Reports an element index outside an array and stops: such an index is a
// programming error of the caller.
[[noreturn]] void ZR_ArrayIndexFault(int index, int size);

// Untyped array of units of one size. Units that come into use (by growing
// the size) are always zero.
class CZR_UnitArray : public CZR_Object {
 public:
  // The whole array never exceeds this many bytes.
  static constexpr int kMaxBytes = 0x10000000;

  // A unit size of 0 or above kMaxBytes becomes 4.
  explicit CZR_UnitArray(int unitSize, ZR_Allocator* allocator = nullptr);
  ~CZR_UnitArray();
  CZR_UnitArray(const CZR_UnitArray&) = delete;
  CZR_UnitArray& operator=(const CZR_UnitArray&) = delete;

  // Resizes to newSize units; a growStep >= 0 replaces the stored step
  // (0 = automatic). A negative or too large size frees the storage, empties
  // the array and fails; a failed reallocation leaves the array as it was.
  bool SetSize(int newSize, int growStep = -1);

  // Opens count zeroed units at index (past the end: the array grows to
  // index + count) and returns the first, or null.
  void* InsertGap(int index, int count);

  // Closes count units at index; fails, changing nothing, when the range
  // does not lie inside the array. The capacity stays.
  bool RemoveAt(int index, int count);

  // Address of a unit, or null outside 0..size-1.
  void* ItemPointer(int index) const;

  void RemoveAll() { SetSize(0); }

  int GetSize() const { return m_nSize; }
  int GetUpperBound() const { return m_nSize - 1; }
  int GetCapacity() const { return m_nCapacity; }
  int GetUnitSize() const { return m_nUnitSize; }
  int GetGrowStep() const { return m_nGrowStep; }
  void* GetData() const { return m_pData; }
  ZR_Allocator* GetAllocator() const { return m_pAllocator; }

  // The largest number of units the array may hold.
  int GetMaxUnits() const { return kMaxBytes / m_nUnitSize; }

 protected:
  uint8_t* UnitAt(int index) const {
    return static_cast<uint8_t*>(m_pData) + static_cast<size_t>(index) * m_nUnitSize;
  }
  void FreeStorage();

  ZR_Allocator* m_pAllocator;
  void* m_pData;
  int m_nSize;
  int m_nCapacity;
  int m_nGrowStep;
  int m_nUnitSize;
};

// Typed array of plain elements, copied as bytes. It has no destructor of its
// own: every instantiation is released by the unit array's.
template <typename T>
class CZR_Array : public CZR_UnitArray {
  static_assert(std::is_trivially_copyable<T>::value,
                "CZR_Array holds plain elements; use CZR_ValueArray for objects");

 public:
  explicit CZR_Array(ZR_Allocator* allocator = nullptr)
      : CZR_UnitArray(static_cast<int>(sizeof(T)), allocator) {}

  T* GetData() const { return static_cast<T*>(m_pData); }

  T GetAt(int index) const { return *CheckedAt(index); }
  // Address of an element.
  T* ElementAt(int index) { return CheckedAt(index); }
  const T& operator[](int index) const { return *CheckedAt(index); }
  T& operator[](int index) { return *CheckedAt(index); }
  void SetAt(int index, const T& value) { *CheckedAt(index) = value; }

  // Appends one element: within the capacity no call is made, otherwise the
  // array grows by its step.
  bool Add(const T& value) {
    T copy = value;  // value may live in the storage that is about to move
    if (m_nSize < m_nCapacity) {
      ++m_nSize;
    } else if (!SetSize(m_nSize + 1, -1)) {
      return false;
    }
    GetData()[m_nSize - 1] = copy;
    return true;
  }

  // Inserts count copies of value at index (past the end: zeros fill the
  // units between the old end and index).
  bool InsertAt(int index, const T& value, int count = 1) {
    T copy = value;
    T* gap = static_cast<T*>(InsertGap(index, count));
    if (!gap) return false;
    for (int i = 0; i < count; ++i) gap[i] = copy;
    return true;
  }

  bool RemoveAt(int index, int count = 1) { return CZR_UnitArray::RemoveAt(index, count); }

 private:
  T* CheckedAt(int index) const {
    if (index < 0 || index >= m_nSize) ZR_ArrayIndexFault(index, m_nSize);
    return GetData() + index;
  }
};

// Array of pointers.
class CZR_PointerArray : public CZR_Array<void*> {
 public:
  using CZR_Array<void*>::CZR_Array;
};

// Whether objects of a type may be moved by copying their bytes (the value
// array's storage is reallocated and shifted as bytes). Strings are a single
// pointer to a counted block and qualify.
template <typename T>
struct ZR_BitwiseRelocatable : std::is_trivially_copyable<T> {};
class CZR_ByteString;
class CZR_WideString;
template <>
struct ZR_BitwiseRelocatable<CZR_ByteString> : std::true_type {};
template <>
struct ZR_BitwiseRelocatable<CZR_WideString> : std::true_type {};

// Array of objects constructed and destroyed in place. Storage that holds
// live elements is never given up without destroying them first: a request
// that would exceed the array's limit fails before any element is touched.
template <typename T>
class CZR_ValueArray : private CZR_UnitArray {
 public:
  explicit CZR_ValueArray(ZR_Allocator* allocator = nullptr)
      : CZR_UnitArray(static_cast<int>(sizeof(T)), allocator) {
    static_assert(ZR_BitwiseRelocatable<T>::value,
                  "CZR_ValueArray moves its elements as bytes");
    static_assert(sizeof(T) <= static_cast<size_t>(kMaxBytes), "element too large");
  }
  ~CZR_ValueArray() { RemoveAll(); }

  using CZR_Object::operator new;
  using CZR_Object::operator delete;
  using CZR_UnitArray::GetAllocator;
  using CZR_UnitArray::GetCapacity;
  using CZR_UnitArray::GetSize;
  using CZR_UnitArray::GetUpperBound;

  T* GetData() const { return static_cast<T*>(m_pData); }
  const T& GetAt(int index) const { return *CheckedAt(index); }
  T* ElementAt(int index) { return CheckedAt(index); }
  const T& operator[](int index) const { return *CheckedAt(index); }
  T& operator[](int index) { return *CheckedAt(index); }

  // Appends a copy of value.
  bool Add(const T& value) { return InsertAt(m_nSize, value); }

  // Inserts a copy of value at index, 0..size.
  bool InsertAt(int index, const T& value) {
    if (index < 0 || index > m_nSize || m_nSize >= GetMaxUnits()) return false;
    // value may be an element of this array, which the gap moves.
    const T* source = &value;
    const bool inside = m_nSize > 0 && source >= GetData() && source < GetData() + m_nSize;
    const int sourceIndex = inside ? static_cast<int>(source - GetData()) : -1;
    void* slot = InsertGap(index, 1);
    if (!slot) return false;
    if (inside) source = GetData() + (sourceIndex >= index ? sourceIndex + 1 : sourceIndex);
    new (slot) T(*source);
    return true;
  }

  // Destroys and removes count elements at index.
  bool RemoveAt(int index, int count = 1) {
    if (index < 0 || count <= 0 || count > m_nSize - index) return false;
    for (int i = 0; i < count; ++i) GetData()[index + i].~T();
    return CZR_UnitArray::RemoveAt(index, count);
  }

  // Destroys every element in index order and frees the storage.
  void RemoveAll() {
    for (int i = 0; i < m_nSize; ++i) GetData()[i].~T();
    m_nSize = 0;
    SetSize(0);
  }

 private:
  T* CheckedAt(int index) const {
    if (index < 0 || index >= m_nSize) ZR_ArrayIndexFault(index, m_nSize);
    return GetData() + index;
  }
};

// Units kept in fixed-size segments reached through an index tree, so that
// the address of a unit never changes.
class CZR_ChunkedArray : public CZR_Object {
 public:
  // Units per segment at least 1 (at most 0xFFFF); index nodes hold at
  // least 2 (at most 0xFF) pointers.
  CZR_ChunkedArray(int unitSize, int unitsPerSegment, int indexSize,
                   ZR_Allocator* allocator = nullptr);
  ~CZR_ChunkedArray();
  CZR_ChunkedArray(const CZR_ChunkedArray&) = delete;
  CZR_ChunkedArray& operator=(const CZR_ChunkedArray&) = delete;

  // Address of a unit, or null outside 0..size-1.
  void* GetAt(int index) const;

  // Appends one zeroed unit and returns it, or null when storage cannot be
  // had; the tree gains a level whenever it is full.
  void* AddUnit();

  // Frees the whole tree; the array becomes empty with no levels.
  void RemoveAll();

  // Frees a subtree: at level 0 the node is a segment, above it an index
  // node whose non-null children lie one level lower.
  static void FreeIndexLevel(ZR_Allocator* allocator, int level, int indexSize, void* node);

  int GetSize() const { return m_nSize; }
  int GetLevels() const { return m_nLevels; }
  int GetUnitSize() const { return m_nUnitSize; }

 private:
  void* NewNode(size_t bytes);

  ZR_Allocator* m_pAllocator;
  int m_nUnitSize;
  uint16_t m_nSegmentUnits;
  uint8_t m_nIndexSize;
  uint8_t m_nLevels;
  int m_nSize;
  void* m_pRoot;
};
