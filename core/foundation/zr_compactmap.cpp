/*
 * Destroys and iterates a string map held as an array of entries, and releases lists of attached
 * data. An entry's marker tells whether it is free or owns a heap key. Iteration starts with
 * FirstPosition and passes the position through GetNextValue until it becomes 0.
 */
#include "core/foundation/zr_map.h"

#include "core/foundation/zr_storage_p.h"

// ---------------------------------------------------------------------------
// CZR_CompactStringMap

CZR_CompactStringMap::CZR_CompactStringMap(ZR_Allocator* allocator)
    : m_pAllocator(allocator),
      m_Entries(static_cast<int>(sizeof(ZR_CompactEntry)), 16, 4, allocator) {}

CZR_CompactStringMap::~CZR_CompactStringMap() {
  for (int i = 0, n = m_Entries.GetSize(); i < n; ++i) {
    // Only keys marked as heap keys are separate allocations; they must be freed before RemoveAll
    // drops the entries that point to them.
    ZR_CompactEntry* e = static_cast<ZR_CompactEntry*>(m_Entries.GetAt(i));
    if (e && e->nMarker == ZR_CompactEntry::kHeapKey) zr_storage::Free(m_pAllocator, e->pHeapKey);
  }
  m_Entries.RemoveAll();
}

// 1-based number of the first used entry at or after the 0-based index.
int CZR_CompactStringMap::NextUsed(int from) const {
  for (int i = from, n = m_Entries.GetSize(); i < n; ++i) {
    const ZR_CompactEntry* e = static_cast<const ZR_CompactEntry*>(m_Entries.GetAt(i));
    if (e && e->nMarker != ZR_CompactEntry::kFreeEntry) return i + 1;
  }
  return 0;
}

int CZR_CompactStringMap::FirstPosition() const { return NextUsed(0); }

void* CZR_CompactStringMap::GetNextValue(int& position) const {
  if (position <= 0) {
    position = 0;
    return nullptr;
  }
  const ZR_CompactEntry* e = static_cast<const ZR_CompactEntry*>(m_Entries.GetAt(position - 1));
  if (!e) {
    position = 0;
    return nullptr;
  }
  // The 1-based position of this entry is also the 0-based index of the next one. With entries 0
  // and 3 used, position 1 returns entry 0 and becomes 4; the last entry leaves 0.
  position = NextUsed(position);
  return e->pValue;
}

// ---------------------------------------------------------------------------
// Attached data

void ZR_PrivateDataItem::Release() {
  // pData stays set after release, so an item must not be released twice; ClearAll empties the
  // list straight afterwards.
  if (!pData) return;
  if (bSelfDestruct)
    delete static_cast<CZR_DestructibleData*>(pData);
  else if (pFreeCallback)
    pFreeCallback(pData);
}

void CZR_AttachedDataList::ClearAll() {
  for (int i = 0; i < m_nSize; ++i) GetItem(i)->Release();
  SetSize(0);
}
