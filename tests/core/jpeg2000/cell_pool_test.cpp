#include "core/jpeg2000/common/rv_cells.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <new>
#include <thread>
#include <vector>

#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rv_core_local;

namespace {

// A pool with one attached user, released at the end of the test.
struct pool_fixture {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  pool_fixture() { user.attach(pool); }
  ~pool_fixture() {
    user.detach();
    pool->release();
  }
};

TEST(CellPoolTest, FirstCellFillsTheWholeRingFromOneBlock) {
  pool_fixture f;
  rv_cell* c = f.user.get_cell();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(f.pool->get_batch_size(), 1);
  EXPECT_EQ(f.pool->get_available(), 0);
  EXPECT_EQ(f.pool->get_in_use(), 1);
  EXPECT_EQ(f.pool->ring_slot(0), nullptr);  // taken
  for (int s = 1; s < 64; s++) EXPECT_NE(f.pool->ring_slot(s), nullptr) << s;
  EXPECT_EQ(f.user.get_current_count(), 30);
  f.user.give_back_cell(c);
}

TEST(CellPoolTest, GroupsGoBackWholeAndDetachSplitsTheRest) {
  pool_fixture f;
  std::vector<rv_cell*> cells;
  for (int i = 0; i < 62; i++) cells.push_back(f.user.get_cell());
  EXPECT_EQ(f.pool->get_in_use(), 2);
  for (int i = 0; i < 30; i++) f.user.give_back_cell(cells[i]);
  EXPECT_EQ(f.user.get_returned_count(), 30);
  EXPECT_EQ(f.pool->get_available(), 0);
  f.user.give_back_cell(cells[30]);  // the 31st makes a group
  EXPECT_EQ(f.user.get_returned_count(), 0);
  EXPECT_EQ(f.pool->get_available(), 1);
  EXPECT_EQ(f.pool->get_in_use(), 1);
  for (int i = 31; i < 62; i++) f.user.give_back_cell(cells[i]);
  EXPECT_EQ(f.pool->get_available(), 2);
  EXPECT_EQ(f.pool->get_in_use(), 0);
}

TEST(CellPoolTest, DetachWithTwentyCurrentAndTwentyReturned) {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  user.attach(pool);
  std::vector<rv_cell*> cells;
  for (int i = 0; i < 31 + 11; i++) cells.push_back(user.get_cell());
  // Second group: 11 taken, 20 left as the current group.
  EXPECT_EQ(user.get_current_count(), 20);
  for (int i = 0; i < 20; i++) user.give_back_cell(cells[i]);
  EXPECT_EQ(user.get_returned_count(), 20);
  user.detach();
  EXPECT_EQ(pool->get_pending_cells(), 9);
  EXPECT_EQ(pool->get_users(), 0);
  // The cells still out go back as single cells; 9 + 22 make one group.
  for (int i = 20; i < 42; i++) cells[i]->next = (i + 1 < 42) ? cells[i + 1] : nullptr;
  const int before = pool->get_available();
  pool->return_cells(cells[20], cells[41], 22);
  EXPECT_EQ(pool->get_pending_cells(), 0);
  EXPECT_EQ(pool->get_available(), before + 1);
  EXPECT_EQ(pool->release(), 1);
}

TEST(CellPoolTest, ManyCellsComeFromFurtherBlocks) {
  pool_fixture f;
  std::vector<rv_cell*> cells;
  for (int i = 0; i < 31 * 70; i++) {
    cells.push_back(f.user.get_cell());
    cells.back()->payload[0] = uint8_t(i);
  }
  for (size_t i = 0; i < cells.size(); i++) ASSERT_EQ(cells[i]->payload[0], uint8_t(i));
  EXPECT_EQ(f.pool->get_in_use(), 70);
  EXPECT_EQ(f.pool->get_peak_in_use(), 70);
  for (rv_cell* c : cells) f.user.give_back_cell(c);
  EXPECT_EQ(f.pool->get_in_use(), 0);
}

// Marks a cell as handed to `owner` (1 and up) or, with 0, as given back;
// returns the owner it was marked with before (0 for none).  The mark sits
// in payload bytes the pool never uses and is changed without ordering, so
// that only the pool's own synchronisation orders the threads
// (ThreadSanitizer sees any gap).  Fresh blocks are not cleared: a mark is
// a tag and an owner, and anything else there counts as no mark.
int exchange_mark(rv_cell* c, int owner) {
  constexpr int TAG = 0x4D410000;
  int* mark = reinterpret_cast<int*>(c->payload + 40);
  const int old = __atomic_exchange_n(mark, owner != 0 ? TAG + owner : 0, __ATOMIC_RELAXED);
  return (old & ~0xFF) == TAG ? (old & 0xFF) : 0;
}

// Eight threads take batches from one shared pool, directly and through
// their own users, and give them back: no batch (and so no cell) is ever
// handed to two of them at once, and every group comes back.
TEST(CellPoolTest, EightThreadsTakeAndReturnBatchesWithoutSharingOne) {
  constexpr int THREADS = 8, ROUNDS = 300;
  rv_cell_pool* pool = new rv_cell_pool;
  pool->go_shared();
  std::atomic<int> twice{0}, lost{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&, owner = t + 1] {
      while (!go.load()) std::this_thread::yield();
      rv_cell_user user;
      user.attach(pool);
      std::vector<rv_cell*> cells;
      for (int round = 0; round < ROUNDS; round++) {
        // Whole batches from the ring, every group of them marked.
        struct batch {
          rv_cell *first, *last;
          int count;
        };
        std::vector<batch> batches;
        for (int b = 0; b < 1 + (round + owner) % 4; b++) {
          batch x{};
          x.first = pool->take_batch(x.count);
          for (rv_cell* g = x.first; g != nullptr; g = rv_group_link(g)) {
            if (exchange_mark(g, owner) != 0) twice++;
            x.last = g;
          }
          batches.push_back(x);
        }
        // Single cells through the user, some of them kept a while.
        const int n = 5 + (round * 7 + owner * 13) % 90;
        for (int i = 0; i < n; i++) {
          rv_cell* c = user.get_cell();
          if (exchange_mark(c, owner) != 0) twice++;
          cells.push_back(c);
        }
        while (cells.size() > size_t(20 + owner)) {
          rv_cell* c = cells.back();
          cells.pop_back();
          if (exchange_mark(c, 0) != owner) lost++;
          user.give_back_cell(c);
        }
        for (const batch& x : batches) {
          for (rv_cell* g = x.first; g != nullptr; g = rv_group_link(g))
            if (exchange_mark(g, 0) != owner) lost++;
          pool->return_groups(x.first, x.last, x.count);
        }
        if (round % 50 == 49) {  // leave and come back: the rest goes back too
          for (rv_cell* c : cells)
            if (exchange_mark(c, 0) != owner) lost++;
          for (rv_cell* c : cells) user.give_back_cell(c);
          cells.clear();
          user.detach();
          user.attach(pool);
        }
      }
      for (rv_cell* c : cells)
        if (exchange_mark(c, 0) != owner) lost++;
      for (rv_cell* c : cells) user.give_back_cell(c);
      user.detach();
    });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(twice.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(pool->get_users(), 0);
  // Every cell is back: in whole groups, or as single cells still waiting
  // to make one.
  EXPECT_EQ(pool->get_in_use() * RV_GROUP_CELLS, pool->get_pending_cells());
  EXPECT_EQ(pool->release(), 1);
}

TEST(ChainCursorTest, AlignmentAndCellBoundaries) {
  pool_fixture f;
  rv_cell* head = f.user.get_cell();
  // A byte, a 16-bit and a 32-bit value: offsets 0, 2 and 4.
  rv_chain_cursor w(head, 0);
  w.append_byte(0xA1, &f.user);
  w.append_u16(0xB2C3, &f.user);
  w.append_u32(0xD4E5F607u, &f.user);
  EXPECT_EQ(w.get_pos(), 8);
  EXPECT_EQ(head->payload[0], 0xA1);
  // 16-bit at 54 fills 54-55; at 55 it starts a new cell.
  w.set(head, 54);
  w.append_u16(0x1111, &f.user);
  EXPECT_EQ(w.get_cell(), head);
  EXPECT_EQ(w.get_pos(), 56);
  w.set(head, 55);
  w.append_u16(0x2222, &f.user);
  EXPECT_NE(w.get_cell(), head);
  EXPECT_EQ(head->next, w.get_cell());
  EXPECT_EQ(w.get_pos(), 2);
  rv_cell* second = w.get_cell();
  // 32-bit at 52 fills 52-55; at 53 it starts a new cell.
  w.set(second, 52);
  w.append_u32(7, &f.user);
  EXPECT_EQ(w.get_cell(), second);
  w.set(second, 53);
  w.append_u32(8, &f.user);
  EXPECT_EQ(w.get_pos(), 4);
  rv_cell* third = w.get_cell();
  // A byte at 56 always starts a new cell.
  w.set(third, 56);
  w.append_byte(9, &f.user);
  EXPECT_EQ(w.get_pos(), 1);
  EXPECT_EQ(third->next, w.get_cell());

  rv_chain_cursor r(head, 0);
  EXPECT_EQ(r.read_byte(), 0xA1);
  EXPECT_EQ(r.read_u16(), 0xB2C3);
  EXPECT_EQ(r.read_u32(), 0xD4E5F607u);
  // copy_out of exactly the bytes left stays at 56; the next read moves on.
  uint8_t buf[64];
  r.set(head, 40);
  EXPECT_EQ(r.copy_out(buf, 16), buf + 16);
  EXPECT_EQ(r.get_cell(), head);
  EXPECT_EQ(r.get_pos(), 56);
  EXPECT_EQ(r.read_u16(), 0x2222);
  // Reading past the last cell yields zeros, never a null link.
  r.set(w.get_cell(), 1);
  EXPECT_EQ(r.read_u32(), 0u);
  r.set(w.get_cell(), 56);
  EXPECT_EQ(r.read_byte(), 0);
  uint8_t* end = r.copy_out(buf, 60);
  EXPECT_EQ(end, buf + 60);
  EXPECT_EQ(buf[59], 0);
  f.user.give_back_chain(head);
}

TEST(CellAccountingTest, UnitsAndResidue) {
  pool_fixture f;
  struct step {
    int delta, units, residue;
  };
  const step steps[] = {{1, 1, -1983}, {-1983, 0, -1982}, {0, 0, -1982},
                        {5000, 2, -950}, {-1049, 1, -15}};
  for (const step& s : steps) {
    f.user.account_bytes(s.delta);
    EXPECT_EQ(f.pool->get_units(), s.units) << s.delta;
    EXPECT_EQ(f.user.get_residue(), s.residue) << s.delta;
  }
  EXPECT_EQ(f.pool->get_peak_units(), 2);
  rv_cell_user other;
  other.attach(f.pool);
  other.account_bytes(-1983);  // nothing charged
  EXPECT_EQ(other.get_residue(), -1983);
  other.detach();
}

TEST(SampleAlignmentTest, CheckerAndArena) {
  using namespace rvu_core;
  EXPECT_TRUE(rvu_core_sample_alignment_checker(128, 32, 8, 4, false, true));
  EXPECT_FALSE(rvu_core_sample_alignment_checker(64, 32, 8, 4, true, true));
  EXPECT_TRUE(rvu_core_sample_alignment_checker(64, 32, 8, 4, false, false));
  std::string text = rv_test::engine_error_of(
      [] { rvu_core_sample_alignment_checker(64, 32, 8, 4, false, true); });
  EXPECT_NE(text.find("`strict' = true while:\n\t  `overread_bytes' = 64; "
                      "`RVU_OVERREAD_BYTES' = 128\n\t"),
            std::string::npos)
      << text;

  rvu_sample_arena arena;
  arena.prealign(32);  // already aligned: a whole unit is added
  EXPECT_EQ(arena.requested_bytes, 32u);
  arena.requested_bytes = 33;
  arena.prealign(32);
  EXPECT_EQ(arena.requested_bytes, 64u);
  rvu_sample_line a, b;
  a.reserve(&arena, 10, true, true, 3, 1);  // 16-bit: right rounds up to 8
  EXPECT_EQ(a.right, 8);
  b.reserve(&arena, 5, false, false, 0, 0);
  arena.finalize();
  uint8_t* const first_buffer = arena.buffer;
  ASSERT_NE(arena.base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.base) % 128, 0u);
  a.create(&arena);
  b.create(&arena);
  EXPECT_EQ(a.buf, arena.base + a.offset + 16);
  EXPECT_EQ(b.buf, arena.base + b.offset);
  EXPECT_GE(b.offset, a.offset + 16 + 32);
  arena.restart();
  a.reserve(&arena, 10, true, true, 3, 1);
  b.reserve(&arena, 5, false, false, 0, 0);
  arena.finalize();  // same requests: no new allocation
  EXPECT_EQ(arena.buffer, first_buffer);

  rvu_sample_arena bad;
  bad.reserve_lines(false, 0, 0x7FFFFFFF, 100);
  EXPECT_TRUE(bad.overflow);
  text = rv_test::engine_error_of([&] { bad.finalize(); });
  EXPECT_NE(text.find("Memory allocation failure in sub-system \"Core sample "
                      "processing\" with message: \"internal error (numerical "
                      "overflow)\"."),
            std::string::npos);
  // A buffer (requests plus three alignment rooms) beyond 32 bits is an
  // allocation failure reported before any base is computed.
  rvu_sample_arena huge;
  huge.requested_bytes = 0xF0000000u;
  huge.requested_room = 0x10000000u;
  EXPECT_THROW(huge.finalize(), std::bad_alloc);
  EXPECT_EQ(huge.base, nullptr);
  EXPECT_EQ(huge.buffer, nullptr);
  EXPECT_EQ(rvu_floor(-0.5), -1);
  EXPECT_EQ(rvu_floor(2.0), 2);
}

// Records given back are handed out again only for their own size, most
// recent first; sizes beyond the few kept are freed when given back, and
// every record is aligned and holds what was written into it while out.
TEST(SampleAlignmentTest, RecordsComeBackForTheirSize) {
  using namespace rvu_core;
  rvu_sample_arena arena;
  const size_t sizes[] = {200, 1000, 24, 4096, 72, 200};
  std::vector<std::pair<void*, size_t>> out;
  for (int round = 0; round < 3; round++) {
    for (size_t n : sizes) {
      void* r = arena.take_record(n);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
      for (const auto& o : out) EXPECT_NE(o.first, r);
      std::memset(r, int(n & 0xFF), n);
      out.emplace_back(r, n);
    }
    for (const auto& o : out)
      for (size_t i = 0; i < o.second; i++)
        ASSERT_EQ(static_cast<uint8_t*>(o.first)[i], uint8_t(o.second & 0xFF));
    // Given back in turn; taken again, each size gets one of its own.
    std::vector<std::pair<void*, size_t>> back(out.rbegin(), out.rend());
    for (const auto& o : back) rvu_sample_arena::give_record(o.first);
    for (const auto& o : out) {
      void* r = arena.take_record(o.second);
      bool own_size = false;
      for (const auto& b : back) own_size = own_size || (b.first == r && b.second == o.second);
      // The first four sizes given back are kept, the fifth (1000) is not
      // (the heap may hand its storage out again all the same).
      if (o.second != 1000) {
        EXPECT_TRUE(own_size) << o.second;
      }
      rvu_sample_arena::give_record(r);
    }
    out.clear();
  }
  rvu_sample_arena::give_record(nullptr);
}

}  // namespace
