// Pointer and byte-string maps against std::unordered_map: insertion of N
// keys into an empty map, and lookup of every key of a filled one. The
// foundation maps run with their default 16 buckets and with a table sized
// to the key count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/foundation/zr_map.h"

namespace {

// Heap object addresses, as the caches key their maps.
std::vector<void*> PointerKeys(int n) {
  // The pool only grows, and a smaller n reuses its first objects. When the vector reallocates, it
  // moves the unique_ptrs and not the longs, so addresses handed out earlier stay valid.
  static std::vector<std::unique_ptr<long>> objects;
  while (int(objects.size()) < n) objects.emplace_back(new long(0));
  std::vector<void*> keys;
  for (int i = 0; i < n; ++i) keys.push_back(objects[i].get());
  // Seeding with n gives the foundation and std benchmarks of one size the same key order in the
  // same process, and keeps the keys from arriving in allocation order.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(n));
  return keys;
}

// Keys differ only in the decimal number between a shared prefix and suffix, and are at most 5 +
// 10 + 5 = 20 characters long. The seed n makes both sides of a comparison use the same list.
// Repeated numbers are not filtered out, so a map may hold fewer than n entries.
std::vector<std::string> TextKeys(int n) {
  std::vector<std::string> keys;
  std::mt19937 rng(n);
  for (int i = 0; i < n; ++i) keys.push_back("Face-" + std::to_string(rng()) + "-Bold");
  return keys;
}

// With range(1) = 0, 4096 keys come to 256 for each of the 16 buckets asked for; with 1 the
// request is 4096 buckets, one per key.
uint32_t Buckets(const benchmark::State& state) {
  return state.range(1) ? uint32_t(state.range(0)) : 16u;
}

void BM_PtrMapInsert(benchmark::State& state) {
  auto keys = PointerKeys(int(state.range(0)));
  for (auto _ : state) {
    // The map lives inside the timed loop, so its construction, table set-up and destruction count
    // towards the insertion time.
    CZR_PtrMap m(10);
    m.InitHashTable(Buckets(state), false);
    for (void* k : keys) m[k] = k;
    benchmark::DoNotOptimize(m.GetCount());
  }
  // Counting keys rather than passes makes the rates of 16 and 4096 keys directly comparable.
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_StdPtrMapInsert(benchmark::State& state) {
  auto keys = PointerKeys(int(state.range(0)));
  for (auto _ : state) {
    // No reserve call is made, so the rehashing that std::unordered_map does while growing is part
    // of the measured time.
    std::unordered_map<void*, void*> m;
    for (void* k : keys) m[k] = k;
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_PtrMapLookup(benchmark::State& state) {
  auto keys = PointerKeys(int(state.range(0)));
  CZR_PtrMap m(10);
  m.InitHashTable(Buckets(state), false);
  // Filling happens before the timed loop, so only lookups are measured, and every key looked up
  // is present.
  for (void* k : keys) m[k] = k;
  for (auto _ : state) {
    for (void* k : keys) {
      void* v;
      benchmark::DoNotOptimize(m.Lookup(k, v));
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_StdPtrMapLookup(benchmark::State& state) {
  auto keys = PointerKeys(int(state.range(0)));
  std::unordered_map<void*, void*> m;
  for (void* k : keys) m[k] = k;
  for (auto _ : state) {
    // find leaves the map unchanged, where operator[] would insert a missing key.
    for (void* k : keys) benchmark::DoNotOptimize(m.find(k));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_ByteStringMapInsert(benchmark::State& state) {
  auto keys = TextKeys(int(state.range(0)));
  for (auto _ : state) {
    CZR_ByteStringMap m(10);
    m.InitHashTable(Buckets(state), false);
    // The view passes pointer and length, so no terminator is searched for. The value is
    // irrelevant here, hence nullptr.
    for (const std::string& k : keys) m[CZR_ByteStringView(k.data(), int(k.size()))] = nullptr;
    benchmark::DoNotOptimize(m.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_StdStringMapInsert(benchmark::State& state) {
  auto keys = TextKeys(int(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, void*> m;
    // operator[] copies the std::string key into each new node, and that copy is timed.
    for (const std::string& k : keys) m[k] = nullptr;
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_ByteStringMapLookup(benchmark::State& state) {
  auto keys = TextKeys(int(state.range(0)));
  CZR_ByteStringMap m(10);
  m.InitHashTable(Buckets(state), false);
  for (const std::string& k : keys) m[CZR_ByteStringView(k.data(), int(k.size()))] = nullptr;
  for (auto _ : state) {
    for (const std::string& k : keys) {
      void* v;
      benchmark::DoNotOptimize(m.Lookup(CZR_ByteStringView(k.data(), int(k.size())), v));
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

void BM_StdStringMapLookup(benchmark::State& state) {
  auto keys = TextKeys(int(state.range(0)));
  std::unordered_map<std::string, void*> m;
  for (const std::string& k : keys) m[k] = nullptr;
  for (auto _ : state) {
    for (const std::string& k : keys) benchmark::DoNotOptimize(m.find(k));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

// range(0): keys; range(1): 0 = the default 16 buckets, 1 = one bucket a key.
#define ZR_MAP_ARGS ArgsProduct({{16, 256, 4096}, {0, 1}})
// The std maps ignore range(1); the fixed 0 gives their runs the same name pattern, such as
// /256/0, in three runs instead of six.
#define STD_MAP_ARGS ArgsProduct({{16, 256, 4096}, {0}})

BENCHMARK(BM_PtrMapInsert)->ZR_MAP_ARGS;
BENCHMARK(BM_StdPtrMapInsert)->STD_MAP_ARGS;
BENCHMARK(BM_PtrMapLookup)->ZR_MAP_ARGS;
BENCHMARK(BM_StdPtrMapLookup)->STD_MAP_ARGS;
BENCHMARK(BM_ByteStringMapInsert)->ZR_MAP_ARGS;
BENCHMARK(BM_StdStringMapInsert)->STD_MAP_ARGS;
BENCHMARK(BM_ByteStringMapLookup)->ZR_MAP_ARGS;
BENCHMARK(BM_StdStringMapLookup)->STD_MAP_ARGS;

}  // namespace
