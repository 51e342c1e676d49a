// MFC's collection templates the programs use: CMap, a hash map whose
// visiting order follows its buckets.
//
// A key's bucket is HashKey(key) modulo the table size (17 by default).
// New keys go to the front of their bucket; GetStartPosition and
// GetNextAssoc visit the buckets in ascending order, each from its front
// (the most recently inserted key first). Setting a key that is there
// changes its value in place.
#pragma once

#include <afxwin.h>

#include <cstddef>
#include <new>
#include <vector>

struct __POSITION {};
typedef __POSITION* POSITION;

// The hash of a text: from 2166136261, every k-th unit from the first
// (k = length / 10 + 1) is folded in by multiplying by 16777619 and then
// XORing the unit.
inline UINT HashKey(LPCWSTR key) {
  size_t length = 0;
  while (key && key[length]) ++length;
  const size_t step = length / 10 + 1;
  UINT hash = 2166136261u;
  for (size_t i = 0; i < length; i += step) hash = (hash * 16777619u) ^ (UINT)key[i];
  return hash;
}
inline UINT HashKey(const CString& key) { return HashKey((LPCWSTR)key); }
template <class ARG_KEY>
UINT HashKey(ARG_KEY key) {
  return (UINT)(((DWORD_PTR)key) >> 4);
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
 public:
  struct CAssoc {
    CAssoc* pNext;
    UINT nHashValue;
    KEY key;
    VALUE value;
  };

  explicit CMap(INT_PTR = 10) {}
  ~CMap() { RemoveAll(); }
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;

  // Sets the bucket count (only while the map is empty).
  void InitHashTable(UINT size, BOOL = TRUE) {
    if (m_count == 0 && size > 0) {
      m_table.assign(size, nullptr);
      m_size = size;
    }
  }
  UINT GetHashTableSize() const { return m_size; }
  INT_PTR GetCount() const { return m_count; }
  INT_PTR GetSize() const { return m_count; }
  BOOL IsEmpty() const { return m_count == 0; }

  // A key that cannot be added (memory ran out) throws a CMemoryException*
  // and leaves the map as it was.
  VALUE& operator[](ARG_KEY key) {
    UINT bucket = 0, hash = 0;
    if (CAssoc* a = Find(key, bucket, hash)) return a->value;
    CAssoc* a = nullptr;
    try {
      if (m_table.empty()) m_table.assign(m_size, nullptr);
      a = new CAssoc{m_table[bucket], hash, KEY(key), VALUE()};
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
    m_table[bucket] = a;
    ++m_count;
    return a->value;
  }
  void SetAt(ARG_KEY key, ARG_VALUE value) { (*this)[key] = value; }
  BOOL Lookup(ARG_KEY key, VALUE& value) const {
    UINT bucket = 0, hash = 0;
    const CAssoc* a = Find(key, bucket, hash);
    if (!a) return FALSE;
    value = a->value;
    return TRUE;
  }
  BOOL RemoveKey(ARG_KEY key) {
    if (m_table.empty()) return FALSE;
    const UINT hash = HashKey(key);
    for (CAssoc** link = &m_table[hash % m_size]; *link; link = &(*link)->pNext) {
      if ((*link)->key == KEY(key)) {
        CAssoc* dead = *link;
        *link = dead->pNext;
        delete dead;
        --m_count;
        return TRUE;
      }
    }
    return FALSE;
  }
  void RemoveAll() {
    for (CAssoc*& head : m_table) {
      while (head) {
        CAssoc* next = head->pNext;
        delete head;
        head = next;
      }
    }
    m_count = 0;
  }

  POSITION GetStartPosition() const { return (POSITION)First(0); }
  void GetNextAssoc(POSITION& position, KEY& key, VALUE& value) const {
    const CAssoc* a = (const CAssoc*)position;
    key = a->key;
    value = a->value;
    const CAssoc* next = a->pNext;
    if (!next) next = First(a->nHashValue % m_size + 1);
    position = (POSITION)next;
  }

 private:
  CAssoc* Find(ARG_KEY key, UINT& bucket, UINT& hash) const {
    hash = HashKey(key);
    bucket = hash % m_size;
    if (m_table.empty()) return nullptr;
    for (CAssoc* a = m_table[bucket]; a; a = a->pNext)
      if (a->key == KEY(key)) return a;
    return nullptr;
  }
  const CAssoc* First(UINT bucket) const {
    for (UINT b = bucket; b < m_table.size(); ++b)
      if (m_table[b]) return m_table[b];
    return nullptr;
  }

  std::vector<CAssoc*> m_table;
  UINT m_size = 17;
  INT_PTR m_count = 0;
};
