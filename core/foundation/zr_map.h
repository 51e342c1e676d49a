// Chained hash maps from pointer-sized keys and from byte strings to
// pointers, whose associations come from blocks threaded onto a free list;
// the compact string map over a chunked array; lists of attached data.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"

// Iteration position: an association, null after the last one, or
// ZR_BeforeFirst() before the first.
typedef void* ZR_Position;

inline ZR_Position ZR_BeforeFirst() { return reinterpret_cast<ZR_Position>(intptr_t{-1}); }

// One allocation holding a link to the next block followed by a run of
// associations. Blocks are freed only all together.
struct ZR_AssocBlock {
  ZR_AssocBlock* pNext;

  void* Data() { return this + 1; }

  // Allocates a block of count associations of unitSize bytes and pushes it
  // at the head of the chain; null when it cannot be had.
  static ZR_AssocBlock* Create(ZR_Allocator* allocator, ZR_AssocBlock*& chain, int count,
                               size_t unitSize);
  // Frees every block of a chain.
  static void FreeChain(ZR_Allocator* allocator, ZR_AssocBlock* chain);
};

// The association storage both maps share: a free list fed by blocks.
// Every association starts with its link pointer.
class CZR_AssocPool {
 public:
  CZR_AssocPool(int blockSize, size_t assocSize);

  // Takes a free association (raw bytes), allocating a block when the free
  // list is empty; the lowest-addressed association of a block comes first.
  void* Take(ZR_Allocator* allocator);
  // Puts an association back on the free list.
  void Give(void* assoc);
  // Frees every block; the free list becomes empty.
  void FreeAll(ZR_Allocator* allocator);

  int GetBlockSize() const { return m_nBlockSize; }
  int GetBlockCount() const;

 private:
  struct Link {
    Link* pNext;
  };
  Link* m_pFreeList;
  ZR_AssocBlock* m_pBlocks;
  int m_nBlockSize;
  size_t m_nAssocSize;
};

// Hash map from pointer-sized keys (pointers or words) to pointers. Keys
// that fit in 32 bits hash as (key & 0xFFFF) * 1313 + (key >> 16); the
// upper half of a wider key is folded in so that distinct pointers stay
// distinct keys.
class CZR_PtrMap : public CZR_Object {
 public:
  struct Assoc {
    Assoc* pNext;
    void* key;
    void* value;
  };

  explicit CZR_PtrMap(int blockSize = 10, ZR_Allocator* allocator = nullptr);
  ~CZR_PtrMap();
  CZR_PtrMap(const CZR_PtrMap&) = delete;
  CZR_PtrMap& operator=(const CZR_PtrMap&) = delete;

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }

  bool Lookup(void* key, void*& value) const;
  // The key's value, or null when absent.
  void* GetValueAt(void* key) const;

  // The key's value slot; a missing key is inserted with value null. When
  // the storage for an insertion cannot be had, a scratch slot outside the
  // map is returned (reading null; what is written there is dropped).
  void*& operator[](void* key);
  // Sets a key's value; false when the storage cannot be had.
  bool SetAt(void* key, void* value);

  bool RemoveKey(void* key);
  void RemoveAll();

  // null for an empty map, otherwise the position before the first pair.
  ZR_Position GetStartPosition() const { return m_nCount == 0 ? nullptr : ZR_BeforeFirst(); }
  // Returns the pair at the position and advances it (null after the last):
  // bucket by bucket, and within a bucket from the most recent insertion.
  void NextPair(ZR_Position& position, void*& key, void*& value) const;

  // Sets the number of buckets (allocating the table now when asked). Only
  // an empty map can be given a new table size, and the size must not be 0.
  bool InitHashTable(uint32_t tableSize, bool allocateNow = true);
  uint32_t GetHashTableSize() const { return m_nHashTableSize; }

  static uint32_t HashKey(void* key);
  int GetBlockCount() const { return m_Pool.GetBlockCount(); }
  bool HasTable() const { return m_pHashTable != nullptr; }

 private:
  Assoc* GetAssocAt(void* key, uint32_t& bucket) const;
  Assoc* NewAssoc(void* key, uint32_t bucket);
  // The key's association, inserted with value null when missing; null when
  // the storage cannot be had.
  Assoc* FindOrAdd(void* key);
  bool AllocateTable();

  ZR_Allocator* m_pAllocator;
  Assoc** m_pHashTable;
  uint32_t m_nHashTableSize;
  int m_nCount;
  CZR_AssocPool m_Pool;
  void* m_pScratchSlot;
};

// Conversion of typed keys and values to the pointer-sized words the map
// stores: pointers as they are, integers through their unsigned form (a
// 32-bit key hashes as the 32-bit value it is).
template <typename T>
inline void* ZR_ToMapWord(T v) {
  static_assert(sizeof(T) <= sizeof(void*), "map words are pointer-sized");
  if constexpr (std::is_pointer<T>::value) {
    return const_cast<void*>(static_cast<const volatile void*>(v));
  } else if constexpr (std::is_enum<T>::value) {
    return ZR_ToMapWord(static_cast<std::underlying_type_t<T>>(v));
  } else {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<std::make_unsigned_t<T>>(v)));
  }
}

template <typename T>
inline T ZR_FromMapWord(void* w) {
  if constexpr (std::is_pointer<T>::value) {
    return reinterpret_cast<T>(w);
  } else {
    return static_cast<T>(reinterpret_cast<uintptr_t>(w));
  }
}

// Typed face of a pointer map, as the caches use it.
template <typename KeyType, typename ValueType>
class CZR_PtrMapOf : public CZR_PtrMap {
 public:
  using CZR_PtrMap::CZR_PtrMap;

  bool Lookup(KeyType key, ValueType& value) const {
    void* word = nullptr;
    if (!CZR_PtrMap::Lookup(ZR_ToMapWord(key), word)) return false;
    value = ZR_FromMapWord<ValueType>(word);
    return true;
  }
  ValueType GetValueAt(KeyType key) const {
    return ZR_FromMapWord<ValueType>(CZR_PtrMap::GetValueAt(ZR_ToMapWord(key)));
  }
  bool SetAt(KeyType key, ValueType value) {
    return CZR_PtrMap::SetAt(ZR_ToMapWord(key), ZR_ToMapWord(value));
  }
  bool RemoveKey(KeyType key) { return CZR_PtrMap::RemoveKey(ZR_ToMapWord(key)); }
  void NextPair(ZR_Position& position, KeyType& key, ValueType& value) const {
    void* k = nullptr;
    void* v = nullptr;
    CZR_PtrMap::NextPair(position, k, v);
    key = ZR_FromMapWord<KeyType>(k);
    value = ZR_FromMapWord<ValueType>(v);
  }
};

// Hash map from byte strings to pointers. Keys are copied into the map.
class CZR_ByteStringMap : public CZR_Object {
 public:
  struct Assoc {
    Assoc* pNext;
    uint32_t nBucket;
    CZR_ByteString key;
    void* value;
  };

  explicit CZR_ByteStringMap(int blockSize = 10, ZR_Allocator* allocator = nullptr);
  ~CZR_ByteStringMap();
  CZR_ByteStringMap(const CZR_ByteStringMap&) = delete;
  CZR_ByteStringMap& operator=(const CZR_ByteStringMap&) = delete;

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }

  bool Lookup(const CZR_ByteStringView& key, void*& value) const;
  void* GetValueAt(const CZR_ByteStringView& key) const;
  // As for CZR_PtrMap: a failed insertion yields a scratch slot.
  void*& operator[](const CZR_ByteStringView& key);
  bool SetAt(const CZR_ByteStringView& key, void* value);
  bool RemoveKey(const CZR_ByteStringView& key);
  void RemoveAll();

  ZR_Position GetStartPosition() const { return m_nCount == 0 ? nullptr : ZR_BeforeFirst(); }
  void NextPair(ZR_Position& position, CZR_ByteString& key, void*& value) const;

  bool InitHashTable(uint32_t tableSize, bool allocateNow = true);
  uint32_t GetHashTableSize() const { return m_nHashTableSize; }

  static uint32_t HashKey(const CZR_ByteStringView& key);
  int GetBlockCount() const { return m_Pool.GetBlockCount(); }
  bool HasTable() const { return m_pHashTable != nullptr; }

 private:
  Assoc* GetAssocAt(const CZR_ByteStringView& key, uint32_t& bucket) const;
  Assoc* NewAssoc(const CZR_ByteStringView& key, uint32_t bucket);
  // As for CZR_PtrMap.
  Assoc* FindOrAdd(const CZR_ByteStringView& key);
  bool AllocateTable();

  ZR_Allocator* m_pAllocator;
  Assoc** m_pHashTable;
  uint32_t m_nHashTableSize;
  int m_nCount;
  CZR_AssocPool m_Pool;
  void* m_pScratchSlot;
};

// One entry of the compact string map. A marker of kFreeEntry marks an
// unused entry, kHeapKey a key whose bytes live in the separate block
// pHeapKey; any other marker is the length of a key held inline.
struct ZR_CompactEntry {
  static constexpr uint8_t kFreeEntry = 0xFE;
  static constexpr uint8_t kHeapKey = 0xFF;

  uint32_t nKeyWord;
  uint8_t nMarker;
  uint8_t aKeyBytes[3];
  char* pHeapKey;
  void* pValue;
};

// Map kept in a chunked array of entries (16 per segment, index nodes of 4).
// Positions are 1-based entry numbers, 0 meaning none.
class CZR_CompactStringMap : public CZR_Object {
 public:
  explicit CZR_CompactStringMap(ZR_Allocator* allocator = nullptr);
  ~CZR_CompactStringMap();
  CZR_CompactStringMap(const CZR_CompactStringMap&) = delete;
  CZR_CompactStringMap& operator=(const CZR_CompactStringMap&) = delete;

  // Position of the first used entry, or 0.
  int FirstPosition() const;
  // Value of the entry at the position (null for 0); the position moves to
  // the next used entry, or 0.
  void* GetNextValue(int& position) const;

  CZR_ChunkedArray& Entries() { return m_Entries; }

 private:
  int NextUsed(int from) const;

  ZR_Allocator* m_pAllocator;
  CZR_ChunkedArray m_Entries;
};

// Base of attached data that is released by deleting it.
class CZR_DestructibleData {
 public:
  virtual ~CZR_DestructibleData() {}
};

// A data item another module attached to an object.
struct ZR_PrivateDataItem {
  void* pModuleId;
  void* pData;
  void (*pFreeCallback)(void* data);
  int32_t bSelfDestruct;

  // No data: nothing. Self-destructing: the data (a CZR_DestructibleData)
  // is deleted; otherwise the free callback, when there is one, gets it.
  void Release();
};

class CZR_AttachedDataList : public CZR_UnitArray {
 public:
  explicit CZR_AttachedDataList(ZR_Allocator* allocator = nullptr)
      : CZR_UnitArray(static_cast<int>(sizeof(ZR_PrivateDataItem)), allocator) {}
  ~CZR_AttachedDataList() { ClearAll(); }

  // Releases every item in order and empties the list.
  void ClearAll();

  ZR_PrivateDataItem* GetItem(int index) const {
    return static_cast<ZR_PrivateDataItem*>(ItemPointer(index));
  }
};
