/*
 * Provides the untyped storage behind the array classes, taking memory through zr_storage with the
 * allocator each array was given. CZR_UnitArray holds one contiguous block: growth and insertion
 * go through SetSize, which may move the block, so unit addresses last only until the next resize.
 * CZR_ChunkedArray instead hangs fixed segments from an index tree of uniform depth and adds
 * levels at the root, so existing units stay put. Its GetAt and AddUnit share SegmentSlot, which
 * walks the tree and differs between them only in what it does about a missing node.
 */
#include "core/foundation/zr_array.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/foundation/zr_storage_p.h"

// Does not return, so the typed arrays' index check can call it and go straight on to form the
// element address.
void ZR_ArrayIndexFault(int index, int size) {
  std::fprintf(stderr, "array index %d outside 0..%d\n", index, size - 1);
  std::abort();
}

// ---------------------------------------------------------------------------
// CZR_UnitArray

CZR_UnitArray::CZR_UnitArray(int unitSize, ZR_Allocator* allocator)
    : m_pAllocator(allocator),
      m_pData(nullptr),
      m_nSize(0),
      m_nCapacity(0),
      m_nGrowStep(0),
      m_nUnitSize(unitSize) {
  // As unsigned, a negative size is huge and fails the same comparison. A zero size must be
  // replaced too, as GetMaxUnits divides by it.
  if (unitSize == 0 || static_cast<unsigned>(unitSize) > static_cast<unsigned>(kMaxBytes))
    m_nUnitSize = 4;
}

CZR_UnitArray::~CZR_UnitArray() { FreeStorage(); }

// Resets size and capacity along with the pointer, but keeps the unit size and grow step, so the
// array can be filled again.
void CZR_UnitArray::FreeStorage() {
  zr_storage::Free(m_pAllocator, m_pData);
  m_pData = nullptr;
  m_nSize = 0;
  m_nCapacity = 0;
}

bool CZR_UnitArray::SetSize(int newSize, int growStep) {
  // This check comes before the grow step is stored, so a rejected size loses the contents but not
  // the old step.
  if (newSize < 0 || newSize > GetMaxUnits()) {
    FreeStorage();
    return false;
  }
  if (growStep >= 0) m_nGrowStep = growStep;
  if (newSize == 0) {
    FreeStorage();
    return true;
  }
  const size_t unit = static_cast<size_t>(m_nUnitSize);
  if (!m_pData) {
    // The first block is exactly newSize units; the grow step matters only when an existing block
    // must grow.
    void* block = zr_storage::Alloc(m_pAllocator, newSize * unit);
    if (!block) {
      m_nSize = m_nCapacity = 0;
      return false;
    }
    std::memset(block, 0, newSize * unit);
    m_pData = block;
    m_nCapacity = newSize;
  } else if (newSize <= m_nCapacity) {
    // Units past the size can hold bytes left by an earlier shrink or RemoveAt, so they are
    // cleared as they come back into use.
    if (newSize > m_nSize) std::memset(UnitAt(m_nSize), 0, (newSize - m_nSize) * unit);
  } else {
    int64_t step = m_nGrowStep;
    // The automatic step is an eighth of the size, held within 4..1024: 20 units give 4, 100 give
    // 12 and 10000 give 1024.
    if (step == 0) {
      step = m_nSize / 8;
      if (step < 4) step = 4;
      if (step > 1024) step = 1024;
    }
    // Computed in 64 bits because a large caller-supplied step could overflow int. If one step is
    // not enough, the requested size is used instead.
    int64_t capacity = static_cast<int64_t>(m_nCapacity) + step;
    if (capacity < newSize) capacity = newSize;
    // A large step never takes the storage past the array's limit.
    if (capacity > GetMaxUnits()) capacity = GetMaxUnits();
    void* block = zr_storage::Realloc(m_pAllocator, m_pData, static_cast<size_t>(capacity) * unit);
    if (!block) return false;
    std::memset(static_cast<uint8_t*>(block) + m_nSize * unit, 0,
                static_cast<size_t>(capacity - m_nSize) * unit);
    m_pData = block;
    m_nCapacity = static_cast<int>(capacity);
  }
  m_nSize = newSize;
  return true;
}

// A size computed as a sum: when it exceeds the int range it is certainly
// beyond the array's limit, which SetSize then applies.
static int ClampedSum(int a, int b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

void* CZR_UnitArray::InsertGap(int index, int count) {
  if (index < 0 || count <= 0) return nullptr;
  // At or past the end nothing has to move: SetSize zeroes both the units before index and the new
  // ones.
  if (index >= m_nSize) {
    if (!SetSize(ClampedSum(index, count), -1)) return nullptr;
    return UnitAt(index);
  }
  const int oldSize = m_nSize;
  if (!SetSize(ClampedSum(oldSize, count), -1)) return nullptr;
  const size_t unit = static_cast<size_t>(m_nUnitSize);
  // The address is taken after SetSize, which may have moved the block. With 5 units, index 2 and
  // count 3, units 2..4 move to 5..7; the ranges may overlap, hence memmove. The gap still holds
  // old bytes and is cleared next.
  std::memmove(UnitAt(index + count), UnitAt(index), (oldSize - index) * unit);
  std::memset(UnitAt(index), 0, count * unit);
  return UnitAt(index);
}

bool CZR_UnitArray::RemoveAt(int index, int count) {
  // Comparing count with m_nSize - index avoids the overflow that index + count could cause.
  if (index < 0 || count <= 0 || count > m_nSize - index) return false;
  const int tail = m_nSize - index - count;
  if (tail > 0)
    std::memmove(UnitAt(index), UnitAt(index + count), static_cast<size_t>(tail) * m_nUnitSize);
  m_nSize -= count;
  return true;
}

void* CZR_UnitArray::ItemPointer(int index) const {
  if (index < 0 || index >= m_nSize || !m_pData) return nullptr;
  return UnitAt(index);
}

// ---------------------------------------------------------------------------
// CZR_ChunkedArray

CZR_ChunkedArray::CZR_ChunkedArray(int unitSize, int unitsPerSegment, int indexSize,
                                   ZR_Allocator* allocator)
    : m_pAllocator(allocator),
      m_nUnitSize(unitSize < 1 ? 1 : unitSize),
      m_nSegmentUnits(static_cast<uint16_t>(
          unitsPerSegment < 1 ? 1 : (unitsPerSegment > 0xFFFF ? 0xFFFF : unitsPerSegment))),
      m_nIndexSize(static_cast<uint8_t>(
          indexSize < 2 ? 2 : (indexSize > 0xFF ? 0xFF : indexSize))),
      m_nLevels(0),
      m_nSize(0),
      m_pRoot(nullptr) {}

CZR_ChunkedArray::~CZR_ChunkedArray() { RemoveAll(); }

static uint64_t Power(uint64_t base, int exponent) {
  uint64_t r = 1;
  while (exponent-- > 0) r *= base;
  return r;
}

// The slot, in a bottom index node, of the segment that holds a unit, found
// from the root of a tree of `levels` (at least 1) index levels. A missing
// index node on the way is made by makeNode(); null when that gives null.
template <typename MakeNode>
static void** SegmentSlot(void* root, int levels, int indexSize, int segmentUnits, uint32_t unit,
                          MakeNode makeNode) {
  // s is the segment number and c the number of segments below one child. With 10 units per
  // segment, 4 pointers per node and 2 levels, unit 57 lies in segment 5: the root's child 1 is
  // followed, then slot 1 of that node is returned.
  uint64_t s = unit / static_cast<uint32_t>(segmentUnits);
  uint64_t c = Power(static_cast<uint64_t>(indexSize), levels - 1);
  void** node = static_cast<void**>(root);
  for (int level = 1; level < levels; ++level) {
    void*& child = node[s / c];
    if (!child) {
      void* made = makeNode();  // a lookup makes nothing and writes nothing
      if (!made) return nullptr;
      child = made;
    }
    node = static_cast<void**>(child);
    s %= c;
    c /= static_cast<uint64_t>(indexSize);
  }
  return &node[s];
}

void* CZR_ChunkedArray::GetAt(int index) const {
  if (index < 0 || index >= m_nSize || !m_pRoot) return nullptr;
  const size_t unit = static_cast<size_t>(m_nUnitSize);
  // With no index levels the root is itself the only segment.
  if (m_nLevels == 0) return static_cast<uint8_t*>(m_pRoot) + index * unit;
  void** slot = SegmentSlot(m_pRoot, m_nLevels, m_nIndexSize, m_nSegmentUnits,
                            static_cast<uint32_t>(index), []() -> void* { return nullptr; });
  if (!slot || !*slot) return nullptr;
  return static_cast<uint8_t*>(*slot) + (static_cast<uint32_t>(index) % m_nSegmentUnits) * unit;
}

void* CZR_ChunkedArray::NewNode(size_t bytes) {
  void* node = zr_storage::Alloc(m_pAllocator, bytes);
  if (node) std::memset(node, 0, bytes);
  return node;
}

void* CZR_ChunkedArray::AddUnit() {
  if (m_nSize == INT_MAX) return nullptr;
  const size_t unit = static_cast<size_t>(m_nUnitSize);
  const size_t segmentBytes = unit * m_nSegmentUnits;
  const size_t nodeBytes = sizeof(void*) * m_nIndexSize;
  if (!m_pRoot) {
    m_pRoot = NewNode(segmentBytes);
    if (!m_pRoot) return nullptr;
    m_nLevels = 0;
  } else {
    // With 10 units per segment and 4 pointers per node, the capacity is 10, 40, then 160 as
    // levels are added.
    uint64_t capacity = m_nSegmentUnits * Power(m_nIndexSize, m_nLevels);
    if (static_cast<uint64_t>(m_nSize) >= capacity) {
      void** node = static_cast<void**>(NewNode(nodeBytes));
      if (!node) return nullptr;
      // The old root becomes child 0 of the new one, so existing units keep both their index and
      // their address.
      node[0] = m_pRoot;
      m_pRoot = node;
      ++m_nLevels;
    }
  }
  uint8_t* segment;
  if (m_nLevels == 0) {
    segment = static_cast<uint8_t*>(m_pRoot);
  } else {
    void** slot = SegmentSlot(m_pRoot, m_nLevels, m_nIndexSize, m_nSegmentUnits,
                              static_cast<uint32_t>(m_nSize), [&] { return NewNode(nodeBytes); });
    // Nodes made before a failed allocation stay linked in the tree, where a later call finds them
    // and RemoveAll frees them. The size has not changed at that point.
    if (!slot || (!*slot && !(*slot = NewNode(segmentBytes)))) return nullptr;
    segment = static_cast<uint8_t*>(*slot);
  }
  uint8_t* result = segment + (static_cast<uint32_t>(m_nSize) % m_nSegmentUnits) * unit;
  std::memset(result, 0, unit);
  ++m_nSize;
  return result;
}

// Children are freed before their node, since the node holds the only pointers to them. The level
// must match the tree's real depth, as it alone tells a segment from an index node.
void CZR_ChunkedArray::FreeIndexLevel(ZR_Allocator* allocator, int level, int indexSize,
                                      void* node) {
  if (!node) return;
  if (level > 0) {
    void** children = static_cast<void**>(node);
    for (int i = 0; i < indexSize; ++i) {
      if (children[i]) FreeIndexLevel(allocator, level - 1, indexSize, children[i]);
    }
  }
  zr_storage::Free(allocator, node);
}

void CZR_ChunkedArray::RemoveAll() {
  // Must run before m_nLevels is reset, because the depth decides how the root is read.
  if (m_pRoot) FreeIndexLevel(m_pAllocator, m_nLevels, m_nIndexSize, m_pRoot);
  m_pRoot = nullptr;
  m_nSize = 0;
  m_nLevels = 0;
}
