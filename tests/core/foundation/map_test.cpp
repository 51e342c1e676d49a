/*
 * Checks the pointer and byte-string hash maps, the compact string map and the attached-data list,
 * with fixed examples and with long random runs compared against std::unordered_map. A counting
 * allocator is handed to many of the maps, and its set of live blocks shows when tables,
 * association blocks and heap keys are obtained and given back. Small helpers turn numbers into
 * pointer words and walk a map by its position cursor, so expectations read as plain numbers.
 * Iteration order and the reuse of associations are pinned too, so a change to a hash function or
 * to the free list makes tests fail.
 */
#include "core/foundation/zr_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tests/core/foundation/counting_allocator.h"

namespace {

// Makes a key or value word out of a number; such pointers are only stored and compared, not
// dereferenced.
void* W(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t U(void* p) { return reinterpret_cast<uintptr_t>(p); }

// NextPair reads the association at pos and advances pos, which turns null after the last one. An
// empty map starts at null and so yields an empty vector.
std::vector<std::pair<uintptr_t, uintptr_t>> Pairs(const CZR_PtrMap& m) {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  ZR_Position pos = m.GetStartPosition();
  while (pos) {
    void* k = nullptr;
    void* v = nullptr;
    m.NextPair(pos, k, v);
    out.emplace_back(U(k), U(v));
  }
  return out;
}

// ---------------------------------------------------------------------------
// CZR_PtrMap

TEST(PtrMap, HashOfWordsAndBuckets) {
  // For these keys the hash is the low 16 bits times 1313 plus the high 16 bits: 0x00010000 gives
  // 0 * 1313 + 1 = 1, and 0x00000001 gives 1313.
  struct {
    uintptr_t key;
    uint32_t hash;
  } cases[] = {
      {0x00010000, 1},         {0x00000001, 1313},
      {0x00000000, 0},         {0x00100000, 16},
      {0xFFFFFFFF, 0xFFFF * 1313u + 0xFFFF},
      {0x12345678, 0x5678 * 1313u + 0x1234},
  };
  for (auto& c : cases) EXPECT_EQ(CZR_PtrMap::HashKey(W(c.key)), c.hash) << std::hex << c.key;
  EXPECT_EQ(CZR_PtrMap::HashKey(W(0x00010000)) % 16, 1u);
  // 1313 = 82 * 16 + 1, so key 1 shares bucket 1 with key 0x10000 although their hashes differ.
  EXPECT_EQ(CZR_PtrMap::HashKey(W(0x00000001)) % 16, 1u);
  EXPECT_EQ(CZR_PtrMap::HashKey(W(0x00100000)) % 16, 0u);
}

TEST(PtrMap, IterationIsBucketByBucketNewestFirst) {
  CZR_PtrMap m;
  EXPECT_EQ(m.GetStartPosition(), nullptr);
  // Bucket 1: 0x10000 (hash 1), then 1 (hash 1313); bucket 0: 0, then
  // 0x100000 (hash 16); bucket 2: 2 (hash 2626).
  const uintptr_t keys[] = {0x10000, 0, 2, 0x100000, 1};
  for (uintptr_t k : keys) m[W(k)] = W(k + 100);
  // Insertion order matters only inside a bucket: 0x100000 came after 0 and 1 came after 0x10000,
  // so each precedes the older key. Key 2 was added third but comes last, because its bucket has
  // the highest index.
  std::vector<std::pair<uintptr_t, uintptr_t>> expected = {
      {0x100000, 0x100064}, {0, 100}, {1, 101}, {0x10000, 0x10064}, {2, 102}};
  EXPECT_EQ(Pairs(m), expected);
}

TEST(PtrMap, StorageComesAndGoesWithTheAssociations) {
  CountingAllocator alloc;
  CZR_PtrMap m(10, &alloc);
  void* v = W(1);
  EXPECT_FALSE(m.Lookup(W(5), v));
  EXPECT_FALSE(m.RemoveKey(W(5)));
  EXPECT_EQ(alloc.Calls(), 0) << "no table before the first insertion";
  EXPECT_FALSE(m.HasTable());

  for (uintptr_t k = 0; k < 10; ++k) m[W(k)] = W(k);
  EXPECT_EQ(alloc.allocs, 2) << "the table and one block";
  EXPECT_EQ(m.GetBlockCount(), 1);
  m[W(10)] = W(10);
  EXPECT_EQ(m.GetBlockCount(), 2) << "11 keys need two blocks of 10";
  EXPECT_EQ(alloc.allocs, 3);
  EXPECT_EQ(alloc.SizeOf(nullptr), 0u);

  // The eleventh removal brings the count to 0 and releases the table and both blocks together.
  // The next insertion therefore starts afresh with two allocations, a table and a block.
  for (uintptr_t k = 0; k < 11; ++k) EXPECT_TRUE(m.RemoveKey(W(k)));
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_FALSE(m.HasTable());
  EXPECT_EQ(m.GetBlockCount(), 0);
  EXPECT_TRUE(alloc.live.empty()) << "removing the last key frees everything";

  m[W(3)] = W(4);
  EXPECT_TRUE(m.HasTable());
  EXPECT_EQ(alloc.live.size(), 2u);
  m.RemoveAll();
  EXPECT_TRUE(alloc.live.empty());
}

// Position of each key's association (positions are associations).
std::map<uintptr_t, uintptr_t> Positions(const CZR_PtrMap& m) {
  std::map<uintptr_t, uintptr_t> out;
  for (ZR_Position pos = m.GetStartPosition(); pos;) {
    ZR_Position here = pos;
    void* k;
    void* v;
    m.NextPair(pos, k, v);
    // The marker ZR_BeforeFirst() is not the address of an association, so a key reached from it
    // is left out. The caller below asks only for keys 2, 3 and 4, which lie in buckets after that
    // of key 1.
    if (here != ZR_BeforeFirst()) out[U(k)] = U(here);
  }
  return out;
}

TEST(PtrMap, AssociationsAreTakenLowestAddressFirst) {
  CountingAllocator alloc;
  CZR_PtrMap m(4, &alloc);
  // Hashes 1313, 2626, 3939, 5252: buckets 1, 2, 3, 4 in this order.
  m[W(1)] = W(1);
  ASSERT_EQ(alloc.live.size(), 2u);
  m[W(2)] = W(2);
  m[W(3)] = W(3);
  uintptr_t block = 0;
  // The live allocations are the table and one block; the block is recognised by its exact size, a
  // link header plus four associations.
  for (auto& b : alloc.live)
    if (b.second == sizeof(ZR_AssocBlock) + 4 * sizeof(CZR_PtrMap::Assoc)) block = U(b.first);
  ASSERT_NE(block, 0u) << "one block of four associations after its link";
  const uintptr_t first = block + sizeof(ZR_AssocBlock);
  auto pos = Positions(m);
  EXPECT_EQ(pos[2], first + 1 * sizeof(CZR_PtrMap::Assoc));
  EXPECT_EQ(pos[3], first + 2 * sizeof(CZR_PtrMap::Assoc));
  // Key 2 gives back the second association. Key 4 then takes it rather than the fourth, which has
  // not been used yet, so the order is last freed, first reused.
  ASSERT_TRUE(m.RemoveKey(W(2)));
  m[W(4)] = W(4);
  EXPECT_EQ(Positions(m)[4], first + 1 * sizeof(CZR_PtrMap::Assoc)) << "a freed one is reused first";
  EXPECT_EQ(m.GetBlockCount(), 1);
}

TEST(PtrMap, PointerSizedKeysNeverCollide) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "32-bit pointers";
  CZR_PtrMap m;
  // All four keys have the same low 32 bits and differ only above them. A map that stored or
  // compared truncated keys would end up with one association instead of four.
  const uintptr_t low = 0x5;
  const uintptr_t keys[] = {low, (uintptr_t(1) << 32) | low, (uintptr_t(2) << 32) | low,
                            (uintptr_t(0x7FFF) << 32) | low};
  for (size_t i = 0; i < 4; ++i) m[W(keys[i])] = W(i + 1);
  EXPECT_EQ(m.GetCount(), 4);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m.GetValueAt(W(keys[i])), W(i + 1));
  EXPECT_TRUE(m.RemoveKey(W(keys[1])));
  EXPECT_EQ(m.GetValueAt(W(keys[1])), nullptr);
  EXPECT_EQ(m.GetValueAt(W(low)), W(1));
  EXPECT_EQ(m.GetValueAt(W(keys[2])), W(3));
  EXPECT_EQ(Pairs(m).size(), 3u);
  // Real heap pointers, as the caches use them.
  std::vector<std::unique_ptr<int>> objects;
  for (int i = 0; i < 1000; ++i) {
    // The vector owns each int until the end of the test, so the heap cannot hand out the same
    // address twice and overwrite an earlier association.
    objects.emplace_back(new int(i));
    m[objects.back().get()] = W(i);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(m.GetValueAt(objects[i].get()), W(i));
}

TEST(PtrMap, RandomOperationsAgreeWithUnorderedMap) {
  // Size 1 forces all keys into one chain, 7 is not a power of two, and 1024 spreads them thinly.
  // The size is also the seed, so a failing run can be repeated.
  for (uint32_t tableSize : {16u, 7u, 1u, 1024u}) {
    std::mt19937_64 rng(tableSize);
    CountingAllocator alloc;
    CZR_PtrMap m(10, &alloc);
    ASSERT_TRUE(m.InitHashTable(tableSize, false));
    std::unordered_map<uintptr_t, uintptr_t> ref;
    auto key = [&]() -> uintptr_t {
      switch (rng() % 4) {
        case 0: return rng() % 64;                       // small words, many hits
        case 1: return (rng() % 64) << 16;               // same low half
        case 2: return ((rng() % 4) << 32) | (rng() % 64);  // wide keys
        default: return rng() % 5000;
      }
    };
    for (int step = 0; step < 40000; ++step) {
      uintptr_t k = key();
      switch (rng() % 6) {
        case 0:
        case 1: {
          uintptr_t v = rng();
          m[W(k)] = W(v);
          ref[k] = v;
          break;
        }
        case 2: {
          uintptr_t v = rng();
          ASSERT_TRUE(m.SetAt(W(k), W(v)));
          ref[k] = v;
          break;
        }
        case 3: {
          void* v = nullptr;
          bool found = m.Lookup(W(k), v);
          ASSERT_EQ(found, ref.count(k) == 1);
          // ref[k] would insert a missing key and spoil the reference, so it is read only after
          // presence has been confirmed.
          if (found) {
          ASSERT_EQ(U(v), ref[k]);
        }
          break;
        }
        case 4:
          ASSERT_EQ(m.RemoveKey(W(k)), ref.erase(k) == 1);
          break;
        case 5:
          // Clearing is kept rare, about 13 times in 40000 steps, so that the map can grow in
          // between.
          if (rng() % 500 == 0) {
            m.RemoveAll();
            ref.clear();
          }
          break;
      }
      ASSERT_EQ(m.GetCount(), int(ref.size()));
      // A full walk is costly, so it runs every 1000 steps, and also while fewer than three
      // associations exist, when the table is close to being created or released.
      if (step % 1000 == 0 || ref.size() < 3) {
        auto pairs = Pairs(m);
        ASSERT_EQ(pairs.size(), ref.size());
        // Had a key been visited twice, it would merge in seen and leave it smaller than ref, so
        // equal sizes and contents together mean one visit per key.
        std::unordered_map<uintptr_t, uintptr_t> seen(pairs.begin(), pairs.end());
        ASSERT_EQ(seen, ref) << "every association exactly once";
        // Buckets in ascending order.
        for (size_t i = 1; i < pairs.size(); ++i) {
          ASSERT_LE(CZR_PtrMap::HashKey(W(pairs[i - 1].first)) % tableSize,
                    CZR_PtrMap::HashKey(W(pairs[i].first)) % tableSize);
        }
      }
    }
    m.RemoveAll();
    EXPECT_TRUE(alloc.live.empty());
  }
}

TEST(PtrMap, TableSizeOnlyForAnEmptyMap) {
  CountingAllocator alloc;
  CZR_PtrMap m(10, &alloc);
  EXPECT_EQ(m.GetHashTableSize(), 16u);
  // The size is the divisor that selects the bucket, so 0 is refused.
  EXPECT_FALSE(m.InitHashTable(0));
  // Passing true allocates the table at once, which is why a live block can be measured before any
  // insertion.
  ASSERT_TRUE(m.InitHashTable(31, true));
  EXPECT_EQ(alloc.SizeOf(alloc.live.begin()->first), 31 * sizeof(void*));
  m[W(1)] = W(1);
  EXPECT_FALSE(m.InitHashTable(64)) << "the associations would be lost";
  EXPECT_EQ(m.GetHashTableSize(), 31u);
  EXPECT_EQ(m.GetValueAt(W(1)), W(1));
}

TEST(PtrMap, FailedInsertionIsContained) {
  CountingAllocator alloc;
  alloc.refuse = true;
  CZR_PtrMap m(10, &alloc);
  // operator[] has to return a reference even when no memory is available, so it hands out a
  // scratch slot. Writing 9 there does not reach the map: the count stays 0 and the key is not
  // found.
  void*& slot = m[W(7)];
  EXPECT_EQ(slot, nullptr);
  slot = W(9);
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_EQ(m.GetValueAt(W(7)), nullptr);
  EXPECT_FALSE(m.SetAt(W(7), W(1)));
  EXPECT_EQ(m[W(8)], nullptr) << "the scratch slot reads null again";
  alloc.refuse = false;
  ASSERT_TRUE(m.SetAt(W(7), W(1)));
  alloc.refuse = true;  // the table exists, a new block does not
  // Key 7 uses one of the block's ten associations, so nine more keys fit without allocating. Key
  // 200 would be the eleventh and need a second block; it fails and the existing ten stay.
  for (uintptr_t k = 100; k < 109; ++k) ASSERT_TRUE(m.SetAt(W(k), W(k)));
  EXPECT_FALSE(m.SetAt(W(200), W(1)));
  EXPECT_EQ(m.GetCount(), 10);
}

TEST(PtrMapOf, TypedKeysAndValues) {
  struct Entry {
    int n;
  };
  Entry e1{1}, e2{2};
  CZR_PtrMapOf<int, Entry*> m;
  ASSERT_TRUE(m.SetAt(-1, &e1));
  ASSERT_TRUE(m.SetAt(0x10000, &e2));
  // A 32-bit key is stored as its 32-bit value.
  EXPECT_EQ(static_cast<CZR_PtrMap&>(m).GetValueAt(W(0xFFFFFFFF)), &e1);
  Entry* found = nullptr;
  EXPECT_TRUE(m.Lookup(-1, found));
  EXPECT_EQ(found, &e1);
  EXPECT_EQ(m.GetValueAt(0x10000), &e2);
  std::map<int, Entry*> seen;
  for (ZR_Position pos = m.GetStartPosition(); pos;) {
    int k;
    Entry* v;
    // The stored word is converted back to the key type, so 0xFFFFFFFF is returned as -1.
    m.NextPair(pos, k, v);
    seen[k] = v;
  }
  EXPECT_EQ(seen, (std::map<int, Entry*>{{-1, &e1}, {0x10000, &e2}}));
  EXPECT_TRUE(m.RemoveKey(-1));
  EXPECT_FALSE(m.Lookup(-1, found));
}

// ---------------------------------------------------------------------------
// CZR_ByteStringMap

std::string S(const CZR_ByteString& s) { return std::string(s.c_str(), size_t(s.GetLength())); }

// Passes the length explicitly, so a key with embedded NULs keeps all its bytes.
CZR_ByteStringView V(const std::string& s) { return CZR_ByteStringView(s.data(), int(s.size())); }

TEST(ByteStringMap, HashAndIterationOrder) {
  // Each character does hash = hash * 31 + byte. Bytes count as unsigned, so 0xFF contributes 255
  // and not -1.
  EXPECT_EQ(CZR_ByteStringMap::HashKey("abc"), 97u * 31 * 31 + 98 * 31 + 99);
  EXPECT_EQ(CZR_ByteStringMap::HashKey(""), 0u);
  EXPECT_EQ(CZR_ByteStringMap::HashKey(CZR_ByteStringView("\xFF", 1)), 255u);
  CZR_ByteStringMap m;
  int a = 0, q = 0, b = 0;
  m["a"] = &a;  // hash 97, bucket 1
  m["b"] = &b;  // hash 98, bucket 2
  // 97 and 113 both leave 1 modulo 16, and "q" is newer, so it is visited before "a"; "b" was
  // added before "q" but waits in bucket 2.
  m["q"] = &q;  // hash 113, bucket 1
  std::vector<std::string> order;
  for (ZR_Position pos = m.GetStartPosition(); pos;) {
    CZR_ByteString k;
    void* v;
    m.NextPair(pos, k, v);
    order.push_back(S(k));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"q", "a", "b"}));
}

TEST(ByteStringMap, RandomOperationsAgreeWithUnorderedMap) {
  std::mt19937 rng(7);
  CountingAllocator alloc;
  CZR_ByteStringMap m(10, &alloc);
  std::unordered_map<std::string, uintptr_t> ref;
  auto key = [&] {
    // Lengths 0 to 4 over four characters allow only 341 different keys, the empty one included,
    // so lookups and removals often hit.
    std::string s(rng() % 5, 'a');
    for (char& c : s) c = "ab\0\xE9"[rng() % 4];  // embedded NULs and high bytes
    return s;
  };
  for (int step = 0; step < 30000; ++step) {
    std::string k = key();
    switch (rng() % 5) {
      case 0:
      case 1: {
        uintptr_t v = rng();
        m[V(k)] = W(v);
        ref[k] = v;
        break;
      }
      case 2: {
        void* v = nullptr;
        bool found = m.Lookup(V(k), v);
        ASSERT_EQ(found, ref.count(k) == 1);
        if (found) {
          ASSERT_EQ(U(v), ref[k]);
        }
        break;
      }
      case 3:
        ASSERT_EQ(m.RemoveKey(V(k)), ref.erase(k) == 1);
        break;
      case 4:
        if (rng() % 300 == 0) {
          m.RemoveAll();
          ref.clear();
        }
        break;
    }
    ASSERT_EQ(m.GetCount(), int(ref.size()));
    if (step % 500 == 0) {
      std::unordered_map<std::string, uintptr_t> seen;
      for (ZR_Position pos = m.GetStartPosition(); pos;) {
        CZR_ByteString k2;
        void* v;
        m.NextPair(pos, k2, v);
        ASSERT_TRUE(seen.emplace(S(k2), U(v)).second) << "visited twice";
      }
      ASSERT_EQ(seen, ref);
    }
  }
  m.RemoveAll();
  EXPECT_TRUE(alloc.live.empty());
}

TEST(ByteStringMap, KeysAreCopiesAndStorageIsFreed) {
  CountingAllocator alloc;
  {
    CZR_ByteStringMap m(10, &alloc);
    std::string key = "transient";
    m[V(key)] = W(1);
    key[0] = 'X';
    EXPECT_EQ(m.GetValueAt("transient"), W(1));
    EXPECT_EQ(m.GetValueAt(V(key)), nullptr);
    for (int i = 0; i < 25; ++i) m[V("k" + std::to_string(i))] = W(i);
    // "transient" and k0 to k24 make 26 associations, which need three blocks of 10.
    EXPECT_EQ(m.GetBlockCount(), 3);
    EXPECT_TRUE(m.RemoveKey("transient"));
    EXPECT_EQ(m.GetCount(), 25);
  }
  EXPECT_TRUE(alloc.live.empty()) << "the destructor frees table and blocks";
}

// ---------------------------------------------------------------------------
// CZR_CompactStringMap and attached data

TEST(CompactStringMap, IteratesUsedEntriesAndFreesHeapKeys) {
  CountingAllocator alloc;
  int values[40];
  {
    CZR_CompactStringMap m(&alloc);
    EXPECT_EQ(m.FirstPosition(), 0);
    int pos = 0;
    EXPECT_EQ(m.GetNextValue(pos), nullptr);
    EXPECT_EQ(pos, 0);
    size_t before = alloc.live.size();
    (void)before;
    for (int i = 0; i < 40; ++i) {
      // Entries are written straight into the array to control their markers. In each group of
      // three the first is free, the second has a heap key and the third has marker 3. Free
      // entries get a value too, so a walk that ignored the marker would report extra indexes.
      ZR_CompactEntry* e = static_cast<ZR_CompactEntry*>(m.Entries().AddUnit());
      ASSERT_NE(e, nullptr);
      e->pValue = &values[i];
      if (i % 3 == 0) {
        e->nMarker = ZR_CompactEntry::kFreeEntry;
      } else if (i % 3 == 1) {
        e->nMarker = ZR_CompactEntry::kHeapKey;
        // The key comes from the allocator given to the map, because the map's destructor returns
        // it there.
        e->pHeapKey = static_cast<char*>(alloc.Alloc(&alloc, 20));
      } else {
        e->nMarker = 3;
      }
    }
    std::vector<int> visited;
    pos = m.FirstPosition();
    // Positions are the entry index plus 1, which leaves 0 to mean the end. Entry 0 is free, so
    // the first used entry is index 1, position 2.
    EXPECT_EQ(pos, 2);
    while (pos) visited.push_back(int(static_cast<int*>(m.GetNextValue(pos)) - values));
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i)
      if (i % 3) expected.push_back(i);
    EXPECT_EQ(visited, expected);
  }
  EXPECT_TRUE(alloc.live.empty()) << "heap keys and the chunked array are freed";
}

// Logs its id on destruction, so the log shows both that an item was deleted and in which order.
struct Tracked : CZR_DestructibleData {
  explicit Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
  ~Tracked() override { log->push_back(id); }
  std::vector<int>* log;
  int id;
};

// The callback receives nothing but the data pointer, so it reaches the log through this global,
// which must be set before any item is released.
std::vector<int>* g_log;
void LogFree(void* p) { g_log->push_back(*static_cast<int*>(p)); }

TEST(AttachedDataList, ReleasesEveryItemInOrder) {
  std::vector<int> log;
  g_log = &log;
  int d2 = 2, d4 = 4;
  {
    CZR_AttachedDataList list;
    ZR_PrivateDataItem items[] = {
        {W(1), new Tracked(&log, 1), nullptr, 1},
        {W(2), &d2, &LogFree, 0},
        {W(3), nullptr, &LogFree, 0},       // no data: nothing
        {W(4), &d4, nullptr, 0},            // no callback: nothing
        {W(5), new Tracked(&log, 5), &LogFree, 1},  // self-destruct wins
    };
    for (auto& item : items) {
      // Inserting a gap at the current size appends. The items hold raw pointers, so from here on
      // the list is what deletes the Tracked objects.
      auto* slot = static_cast<ZR_PrivateDataItem*>(list.InsertGap(list.GetSize(), 1));
      ASSERT_NE(slot, nullptr);
      *slot = item;
    }
    list.ClearAll();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(list.GetSize(), 0);
    // The list remains usable after ClearAll; this item is left in place so that the end of the
    // scope exercises the destructor.
    auto* slot = static_cast<ZR_PrivateDataItem*>(list.InsertGap(0, 1));
    *slot = {W(6), new Tracked(&log, 6), nullptr, 1};
  }
  EXPECT_EQ(log, (std::vector<int>{1, 2, 5, 6})) << "the destructor releases too";
}

}  // namespace
