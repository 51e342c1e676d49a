// Allocation failures inside the parameter machinery travel as
// std::bad_alloc at every allocation, leak nothing (ASan) and leave objects
// that can be destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/jpeg2000/params/rvu_params.h"
#include "core/jpeg2000/params/siz_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "engine_test_support.h"

namespace {
// -1: never fail; otherwise the number of allocations left before one fails.
std::atomic<long> g_countdown{-1};

// With the countdown at 2, two allocations succeed and the third throws. The decrement that
// triggers the failure also leaves the counter at -1, so just one allocation fails and the
// clean-up that follows can allocate again.
void* checked_alloc(size_t n) {
  if (g_countdown.load() >= 0 && g_countdown.fetch_sub(1) == 0)
    throw std::bad_alloc();
  // malloc(0) may return null, but operator new has to return a real pointer.
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// These replace the operators for the whole program, GoogleTest included, which is why the
// countdown is armed only around exercise.
void* operator new(size_t n) { return checked_alloc(n); }
void* operator new[](size_t n) { return checked_alloc(n); }
// Memory from checked_alloc comes from malloc, so every form of delete, sized or not, has to end
// in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace rvu_core;

namespace {

// Accepts marker 0xFFA2 and ignores its body: each one read writes 40 records of Tval, which gives
// many places for an allocation to fail.
class tile_params : public rvu_params {
 public:
  tile_params() : rvu_params("TLC", true, true, false) {
    add_attribute("Tval", "", "I", rv_core_local::RV_ATTR_REPEATS);
    add_attribute("Tmode", "", "(A=0,B=1)");
  }
  rvu_params* create_like() override { return new tile_params; }
  bool check_marker(int code, int, const uint8_t*, int& c) override {
    c = 1;
    return code == 0xFFA2;
  }
  bool read_marker(int, int, const uint8_t*, int) override {
    for (int r = 0; r < 40; r++) set_int("Tval", r, 0, r);
    return true;
  }
};

// Takes no marker at all; it is there for its declared dependence on "TLC".
class follower_params : public rvu_params {
 public:
  follower_params() : rvu_params("FOL", true, true, false) {
    depend_on("TLC");
    add_attribute("Fval", "", "I");
  }
  rvu_params* create_like() override { return new follower_params; }
  bool check_marker(int, int, const uint8_t*, int& c) override {
    c = -1;
    return false;
  }
};

// Everything a header reader does to a parameter set.
void exercise() {
  std::unique_ptr<siz_params> siz(new siz_params);
  const uint8_t seg[] = {0,    0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                         0,    0, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0,
                         0,    0, 0, 3, 7, 1, 1, 0x87, 2, 2, 11, 1, 1};
  ASSERT_TRUE(siz->take_marker_segment(RVU_SIZ, sizeof(seg), seg, -1, 0));
  siz->finalize(true);
  {
    // The pointer keeps ownership until link has returned, so a throw inside link still frees the
    // object. Releasing it earlier would leak it on failure.
    std::unique_ptr<tile_params> p(new tile_params);
    p->link(siz.get(), -1, -1, 16, 3);
    p.release();
  }
  {
    std::unique_ptr<follower_params> p(new follower_params);
    p->link(siz.get(), -1, -1, 16, 3);
    p.release();
  }
  const uint8_t body[] = {1, 2};
  rvu_params* tlc = siz->find_cluster("TLC");
  siz->take_marker_segment(0xFFA2, 2, body, -1, 0);
  siz->take_marker_segment(0xFFA2, 2, body, 5, 0);
  tlc->locate(7, -1, 0, false)->set_int("Tmode", 0, 0, 1);
  siz->finalize_all(-1, true);
  siz->finalize_all(5, true);
  rv_test::text_collector out;
  siz->print_all_attributes(out, -1, 15);
  siz->check_typical_tile(7);
}

TEST(AllocationFailure, EveryAllocationFailsCleanly) {
  int failures = 0;
  // Run n lets n allocations pass and fails the next. The loop ends with the first run that
  // completes, when n has passed the last allocation.
  for (long n = 0;; n++) {
    g_countdown = n;
    bool failed = false;
    try {
      exercise();
    } catch (const std::bad_alloc&) {
      failed = true;
    } catch (...) {
      // Disarmed before FAIL, because building the message allocates too.
      g_countdown = -1;
      FAIL() << "a foreign exception escaped at allocation " << n;
    }
    g_countdown = -1;
    if (!failed) break;
    failures++;
    // A bound, so that a run that never completes cannot loop for ever.
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(failures, 50);  // the walk reached many allocation points
}

}  // namespace
