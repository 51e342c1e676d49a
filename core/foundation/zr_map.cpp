/*
 * Implements two chained hash maps, one keyed by pointer-sized words and one by copied byte
 * strings, over shared block, pool, bucket and iteration helpers. Reads search one bucket's chain;
 * insertions search first and link a new association only on a miss, creating the bucket table
 * when there is none. Associations are raw pool memory that returns to the free list on removal,
 * and the blocks go back only when the map is emptied or destroyed. Neither map grows its table by
 * itself or frees the values stored in it.
 */
#include "core/foundation/zr_map.h"

#include <cstring>
#include <new>

#include "core/foundation/zr_storage_p.h"

// ---------------------------------------------------------------------------
// Association blocks

ZR_AssocBlock* ZR_AssocBlock::Create(ZR_Allocator* allocator, ZR_AssocBlock*& chain, int count,
                                     size_t unitSize) {
  if (count <= 0 || unitSize == 0) return nullptr;
  if (static_cast<size_t>(count) > (zr_storage::kMaxBlockBytes - sizeof(ZR_AssocBlock)) / unitSize)
    return nullptr;
  size_t bytes = sizeof(ZR_AssocBlock) + static_cast<size_t>(count) * unitSize;
  ZR_AssocBlock* block = static_cast<ZR_AssocBlock*>(zr_storage::Alloc(allocator, bytes));
  if (!block) return nullptr;
  block->pNext = chain;
  chain = block;
  return block;
}

void ZR_AssocBlock::FreeChain(ZR_Allocator* allocator, ZR_AssocBlock* chain) {
  while (chain) {
    ZR_AssocBlock* next = chain->pNext;
    zr_storage::Free(allocator, chain);
    chain = next;
  }
}

// The free list keeps a pointer in the first bytes of each unused association, so assocSize must
// be at least a pointer's size and a multiple of its alignment.
CZR_AssocPool::CZR_AssocPool(int blockSize, size_t assocSize)
    : m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(blockSize < 1 ? 1 : blockSize),
      m_nAssocSize(assocSize) {}

void* CZR_AssocPool::Take(ZR_Allocator* allocator) {
  if (!m_pFreeList) {
    ZR_AssocBlock* block = ZR_AssocBlock::Create(allocator, m_pBlocks, m_nBlockSize, m_nAssocSize);
    if (!block) return nullptr;
    // Threaded from the top down, so the lowest-addressed one is taken first.
    uint8_t* base = static_cast<uint8_t*>(block->Data());
    for (int i = m_nBlockSize - 1; i >= 0; --i) {
      Link* link = reinterpret_cast<Link*>(base + static_cast<size_t>(i) * m_nAssocSize);
      link->pNext = m_pFreeList;
      m_pFreeList = link;
    }
  }
  Link* taken = m_pFreeList;
  m_pFreeList = taken->pNext;
  return taken;
}

// Overwrites the association's leading pointer, so callers unlink it from its chain and destroy
// its contents first. It becomes the next one Take returns.
void CZR_AssocPool::Give(void* assoc) {
  Link* link = static_cast<Link*>(assoc);
  link->pNext = m_pFreeList;
  m_pFreeList = link;
}

void CZR_AssocPool::FreeAll(ZR_Allocator* allocator) {
  m_pFreeList = nullptr;
  ZR_AssocBlock::FreeChain(allocator, m_pBlocks);
  m_pBlocks = nullptr;
}

int CZR_AssocPool::GetBlockCount() const {
  int n = 0;
  for (ZR_AssocBlock* b = m_pBlocks; b; b = b->pNext) ++n;
  return n;
}

// Allocates a zeroed table of bucket heads.
static void* AllocateBuckets(ZR_Allocator* allocator, uint32_t tableSize) {
  if (tableSize == 0 || tableSize > zr_storage::kMaxBlockBytes / sizeof(void*)) return nullptr;
  size_t bytes = static_cast<size_t>(tableSize) * sizeof(void*);
  void* table = allocator ? zr_storage::Alloc(allocator, bytes)
                          : ZR_MemAlloc(tableSize, sizeof(void*), 0);
  if (table) std::memset(table, 0, bytes);
  return table;
}

// Bucket of a hash: the hash modulo the table size (a mask for powers of two,
// with the same result).
static inline uint32_t BucketOf(uint32_t hash, uint32_t tableSize) {
  // For 16 buckets, hash 35 gives 35 & 15 = 3, the same as 35 % 16.
  return (tableSize & (tableSize - 1)) == 0 ? hash & (tableSize - 1) : hash % tableSize;
}

// The association at an iteration position over a chained table (null when
// there is none), moving the position on: along the chain, then to the head
// of the next non-empty bucket. bucketOf gives an association's bucket.
template <typename Assoc, typename BucketOfAssoc>
static Assoc* StepPosition(Assoc* const* table, uint32_t tableSize, ZR_Position& position,
                           BucketOfAssoc bucketOf) {
  auto firstFrom = [&](uint32_t bucket) -> Assoc* {
    for (uint32_t b = bucket; b < tableSize; ++b)
      if (table[b]) return table[b];
    return nullptr;
  };
  Assoc* a = nullptr;
  // A position other than the start marker already is the association to return. As it is found
  // one step ahead, removing the pair just returned leaves the position valid, while removing the
  // next pair leaves it pointing at a recycled association.
  if (table) a = position == ZR_BeforeFirst() ? firstFrom(0) : static_cast<Assoc*>(position);
  if (!a) {
    position = nullptr;
    return nullptr;
  }
  position = a->pNext ? a->pNext : firstFrom(bucketOf(a) + 1);
  return a;
}

// ---------------------------------------------------------------------------
// CZR_PtrMap

static inline uint32_t HashWord(uint32_t key) { return (key & 0xFFFF) * 1313 + (key >> 16); }

// Key 0x10002 hashes to 2 * 1313 + 1 = 2627, which is bucket 3 of 16.
uint32_t CZR_PtrMap::HashKey(void* key) {
  uint64_t k = reinterpret_cast<uintptr_t>(key);
  // The upper half contributes nothing when it is zero.
  return HashWord(static_cast<uint32_t>(k)) +
         HashWord(static_cast<uint32_t>(k >> 32)) * 0x9E3779B1u;
}

CZR_PtrMap::CZR_PtrMap(int blockSize, ZR_Allocator* allocator)
    : m_pAllocator(allocator),
      m_pHashTable(nullptr),
      m_nHashTableSize(16),
      m_nCount(0),
      m_Pool(blockSize, sizeof(Assoc)),
      m_pScratchSlot(nullptr) {}

CZR_PtrMap::~CZR_PtrMap() { RemoveAll(); }

// Keeps m_nHashTableSize, so a later insertion allocates a table of the same size. The stored
// values are not released.
void CZR_PtrMap::RemoveAll() {
  zr_storage::Free(m_pAllocator, m_pHashTable);
  m_pHashTable = nullptr;
  m_nCount = 0;
  m_Pool.FreeAll(m_pAllocator);
}

bool CZR_PtrMap::InitHashTable(uint32_t tableSize, bool allocateNow) {
  // Existing chains were placed by the old table size, so a map in use is refused. An empty one
  // may still own a table, freed here; if the new allocation fails, the size stays set and the
  // next insertion tries again.
  if (tableSize == 0 || m_nCount != 0) return false;
  zr_storage::Free(m_pAllocator, m_pHashTable);
  m_pHashTable = nullptr;
  m_nHashTableSize = tableSize;
  return !allocateNow || AllocateTable();
}

bool CZR_PtrMap::AllocateTable() {
  m_pHashTable = static_cast<Assoc**>(AllocateBuckets(m_pAllocator, m_nHashTableSize));
  return m_pHashTable != nullptr;
}

CZR_PtrMap::Assoc* CZR_PtrMap::GetAssocAt(void* key, uint32_t& bucket) const {
  // bucket is set on a miss and without a table too, so that NewAssoc can link there without
  // hashing again.
  bucket = BucketOf(HashKey(key), m_nHashTableSize);
  if (!m_pHashTable) return nullptr;
  for (Assoc* a = m_pHashTable[bucket]; a; a = a->pNext) {
    if (a->key == key) return a;
  }
  return nullptr;
}

// Leaves value alone on a miss and so tells a stored null from an absent key, which GetValueAt
// cannot.
bool CZR_PtrMap::Lookup(void* key, void*& value) const {
  uint32_t bucket;
  Assoc* a = GetAssocAt(key, bucket);
  if (!a) return false;
  value = a->value;
  return true;
}

void* CZR_PtrMap::GetValueAt(void* key) const {
  uint32_t bucket;
  Assoc* a = GetAssocAt(key, bucket);
  return a ? a->value : nullptr;
}

// Does not look for duplicates: callers must have searched this bucket first. The count and chain
// change only once both table and association are had, so a failure leaves the contents as they
// were.
CZR_PtrMap::Assoc* CZR_PtrMap::NewAssoc(void* key, uint32_t bucket) {
  if (!m_pHashTable && !AllocateTable()) return nullptr;
  Assoc* a = static_cast<Assoc*>(m_Pool.Take(m_pAllocator));
  if (!a) return nullptr;
  ++m_nCount;
  a->key = key;
  a->value = nullptr;
  a->pNext = m_pHashTable[bucket];
  m_pHashTable[bucket] = a;
  return a;
}

CZR_PtrMap::Assoc* CZR_PtrMap::FindOrAdd(void* key) {
  uint32_t bucket;
  Assoc* a = GetAssocAt(key, bucket);
  return a ? a : NewAssoc(key, bucket);
}

// The reference points into the association, which insertions never move; it holds until the key
// is removed or the map emptied.
void*& CZR_PtrMap::operator[](void* key) {
  Assoc* a = FindOrAdd(key);
  if (!a) {
    m_pScratchSlot = nullptr;
    return m_pScratchSlot;
  }
  return a->value;
}

bool CZR_PtrMap::SetAt(void* key, void* value) {
  Assoc* a = FindOrAdd(key);
  if (!a) return false;
  a->value = value;
  return true;
}

bool CZR_PtrMap::RemoveKey(void* key) {
  if (!m_pHashTable) return false;
  uint32_t bucket = BucketOf(HashKey(key), m_nHashTableSize);
  // link is the address of the pointer leading to the association, bucket head or pNext alike, so
  // unlinking the head needs no special case.
  for (Assoc** link = &m_pHashTable[bucket]; *link; link = &(*link)->pNext) {
    Assoc* a = *link;
    if (a->key != key) continue;
    *link = a->pNext;
    m_Pool.Give(a);
    // Removing the last key also frees the table and blocks, link's target included, so the loop
    // must end here.
    if (--m_nCount == 0) RemoveAll();
    return true;
  }
  return false;
}

void CZR_PtrMap::NextPair(ZR_Position& position, void*& key, void*& value) const {
  const Assoc* a = StepPosition(m_pHashTable, m_nHashTableSize, position, [this](const Assoc* x) {
    return BucketOf(HashKey(x->key), m_nHashTableSize);
  });
  if (!a) return;
  key = a->key;
  value = a->value;
}

// ---------------------------------------------------------------------------
// CZR_ByteStringMap

uint32_t CZR_ByteStringMap::HashKey(const CZR_ByteStringView& key) {
  // Bytes are read as unsigned, so values above 127 hash alike whatever the sign of char. "ab"
  // gives 97 * 31 + 98 = 3105, bucket 1 of 16; longer keys wrap modulo 2^32.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(key.GetCStr());
  uint32_t h = 0;
  for (int i = 0, n = key.GetLength(); i < n; ++i) h = h * 31 + p[i];
  return h;
}

CZR_ByteStringMap::CZR_ByteStringMap(int blockSize, ZR_Allocator* allocator)
    : m_pAllocator(allocator),
      m_pHashTable(nullptr),
      m_nHashTableSize(16),
      m_nCount(0),
      m_Pool(blockSize, sizeof(Assoc)),
      m_pScratchSlot(nullptr) {}

CZR_ByteStringMap::~CZR_ByteStringMap() { RemoveAll(); }

void CZR_ByteStringMap::RemoveAll() {
  // The pool frees raw bytes only, so the key strings are destroyed while the chains can still be
  // walked.
  if (m_pHashTable) {
    for (uint32_t b = 0; b < m_nHashTableSize; ++b) {
      for (Assoc* a = m_pHashTable[b]; a; a = a->pNext) a->key.~CZR_ByteString();
    }
  }
  zr_storage::Free(m_pAllocator, m_pHashTable);
  m_pHashTable = nullptr;
  m_nCount = 0;
  m_Pool.FreeAll(m_pAllocator);
}

bool CZR_ByteStringMap::InitHashTable(uint32_t tableSize, bool allocateNow) {
  if (tableSize == 0 || m_nCount != 0) return false;
  zr_storage::Free(m_pAllocator, m_pHashTable);
  m_pHashTable = nullptr;
  m_nHashTableSize = tableSize;
  return !allocateNow || AllocateTable();
}

bool CZR_ByteStringMap::AllocateTable() {
  m_pHashTable = static_cast<Assoc**>(AllocateBuckets(m_pAllocator, m_nHashTableSize));
  return m_pHashTable != nullptr;
}

CZR_ByteStringMap::Assoc* CZR_ByteStringMap::GetAssocAt(const CZR_ByteStringView& key,
                                                        uint32_t& bucket) const {
  bucket = BucketOf(HashKey(key), m_nHashTableSize);
  if (!m_pHashTable) return nullptr;
  for (Assoc* a = m_pHashTable[bucket]; a; a = a->pNext) {
    if (a->key.Equal(key)) return a;
  }
  return nullptr;
}

bool CZR_ByteStringMap::Lookup(const CZR_ByteStringView& key, void*& value) const {
  uint32_t bucket;
  Assoc* a = GetAssocAt(key, bucket);
  if (!a) return false;
  value = a->value;
  return true;
}

void* CZR_ByteStringMap::GetValueAt(const CZR_ByteStringView& key) const {
  uint32_t bucket;
  Assoc* a = GetAssocAt(key, bucket);
  return a ? a->value : nullptr;
}

CZR_ByteStringMap::Assoc* CZR_ByteStringMap::NewAssoc(const CZR_ByteStringView& key,
                                                      uint32_t bucket) {
  if (!m_pHashTable && !AllocateTable()) return nullptr;
  void* raw = m_Pool.Take(m_pAllocator);
  if (!raw) return nullptr;
  Assoc* a = static_cast<Assoc*>(raw);
  new (&a->key) CZR_ByteString(key);
  // An empty key passes this test, both lengths being 0.
  if (a->key.GetLength() != key.GetLength()) {  // the copy could not be allocated
    a->key.~CZR_ByteString();
    m_Pool.Give(a);
    return nullptr;
  }
  ++m_nCount;
  // Remembering the bucket spares iteration from hashing the string again. It stays right because
  // InitHashTable refuses a new size while there are entries.
  a->nBucket = bucket;
  a->value = nullptr;
  a->pNext = m_pHashTable[bucket];
  m_pHashTable[bucket] = a;
  return a;
}

CZR_ByteStringMap::Assoc* CZR_ByteStringMap::FindOrAdd(const CZR_ByteStringView& key) {
  uint32_t bucket;
  Assoc* a = GetAssocAt(key, bucket);
  return a ? a : NewAssoc(key, bucket);
}

void*& CZR_ByteStringMap::operator[](const CZR_ByteStringView& key) {
  Assoc* a = FindOrAdd(key);
  if (!a) {
    m_pScratchSlot = nullptr;
    return m_pScratchSlot;
  }
  return a->value;
}

bool CZR_ByteStringMap::SetAt(const CZR_ByteStringView& key, void* value) {
  Assoc* a = FindOrAdd(key);
  if (!a) return false;
  a->value = value;
  return true;
}

bool CZR_ByteStringMap::RemoveKey(const CZR_ByteStringView& key) {
  if (!m_pHashTable) return false;
  uint32_t bucket = BucketOf(HashKey(key), m_nHashTableSize);
  for (Assoc** link = &m_pHashTable[bucket]; *link; link = &(*link)->pNext) {
    Assoc* a = *link;
    if (!a->key.Equal(key)) continue;
    *link = a->pNext;
    // The string must be destroyed before its memory is recycled. The key argument is not read
    // after this point, so it may view the stored key's own bytes.
    a->key.~CZR_ByteString();
    m_Pool.Give(a);
    if (--m_nCount == 0) RemoveAll();
    return true;
  }
  return false;
}

// When no pair is left, key and value stay untouched and the position becomes null.
void CZR_ByteStringMap::NextPair(ZR_Position& position, CZR_ByteString& key,
                                 void*& value) const {
  const Assoc* a = StepPosition(m_pHashTable, m_nHashTableSize, position,
                                [](const Assoc* x) { return x->nBucket; });
  if (!a) return;
  key = a->key;
  value = a->value;
}
