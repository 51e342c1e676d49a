// Embedded ICC profiles in the colour box, and the allocations the header
// readers make: never sized by a length the data do not back, and failures
// travelling as std::bad_alloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_supp;
using namespace jp2_test;

namespace {
size_t largest_request = 0;
size_t fail_above = size_t(-1);
}  // namespace

__attribute__((noinline)) void release(void* p) { std::free(p); }

// Every allocation of this program passes through here.
void* operator new(size_t n) {
  if (n > largest_request) largest_request = n;
  if (n > fail_above) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

void put_tag(bytes& p, const char* sig, uint32_t off, uint32_t len) {
  p.insert(p.end(), sig, sig + 4);
  put32(p, off);
  put32(p, len);
}

// A profile of the given class and colour space with the listed tags; the
// tag data (curv with one entry, or XYZ) follow the tag table.
bytes icc_profile(const char* cls, const char* space, bool curves, bool colorants,
                  int claimed_tags = -1) {
  int ntags = (curves ? 3 : 0) + (colorants ? 3 : 0);
  uint32_t data_start = 132 + 12 * uint32_t(ntags);
  uint32_t size = data_start + 3 * 14 + 3 * 20;
  bytes p(128, 0);
  p[0] = uint8_t(size >> 24);
  p[1] = uint8_t(size >> 16);
  p[2] = uint8_t(size >> 8);
  p[3] = uint8_t(size);
  std::memcpy(&p[12], cls, 4);
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  put32(p, uint32_t(claimed_tags >= 0 ? claimed_tags : ntags));
  const char* trc[] = {"rTRC", "gTRC", "bTRC"};
  const char* xyz[] = {"rXYZ", "gXYZ", "bXYZ"};
  for (int i = 0; curves && i < 3; i++) put_tag(p, trc[i], data_start + 14 * uint32_t(i), 14);
  for (int i = 0; colorants && i < 3; i++)
    put_tag(p, xyz[i], data_start + 42 + 20 * uint32_t(i), 20);
  for (int i = 0; i < 3; i++) {
    p.insert(p.end(), {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
  }
  for (int i = 0; i < 3; i++) {
    p.insert(p.end(), {'X', 'Y', 'Z', ' ', 0, 0, 0, 0});
    p.insert(p.end(), 12, uint8_t(i));
  }
  return p;
}

bytes icc_file(const bytes& profile, uint8_t meth = 2) {
  bytes body = {meth, 0, 0};
  body.insert(body.end(), profile.begin(), profile.end());
  return jp2_file({ihdr(2, 2, 3, 7), box("colr", body)});
}

TEST(Jp2IccTest, ProfilesInTheColourBox) {
  opened_jp2 ok(icc_file(icc_profile("mntr", "RGB ", true, true)));
  ASSERT_TRUE(ok.source.read_header());
  const j2_colour* c = ok.source.get_colour().get_state();
  EXPECT_EQ(c->space, JP2_iccRGB_SPACE);
  EXPECT_EQ(c->num_colours, 3);
  EXPECT_TRUE(c->icc.is_display);
  EXPECT_TRUE(c->icc.pcs_is_xyz);
  EXPECT_GT(c->icc.trc_offsets[2], 0);
  EXPECT_GT(c->icc.colorant_offsets[2], 0);
  EXPECT_FALSE(c->icc.curves_unusable);
  // An input profile without curves is kept, marked unusable.
  opened_jp2 in(icc_file(icc_profile("scnr", "RGB ", false, true), 3));
  ASSERT_TRUE(in.source.read_header());
  EXPECT_TRUE(in.source.get_colour().get_state()->icc.curves_unusable);
  EXPECT_EQ(in.source.get_colour().get_space(), JP2_iccANY_SPACE);
  // Output profiles may lack them.
  EXPECT_EQ(header_outcome(icc_file(icc_profile("prtr", "RGB ", false, false))), 1);
  struct {
    const char* what;
    bytes profile;
  } bad[] = {
      {"display without curves", icc_profile("mntr", "RGB ", false, true)},
      {"display without colorants", icc_profile("mntr", "RGB ", true, false)},
      {"unknown colour space", icc_profile("scnr", "ABCD", true, true)},
      {"too many tags", icc_profile("scnr", "RGB ", true, true, 1000)},
      {"negative tag count", icc_profile("scnr", "RGB ", true, true, -1 & 0x7FFFFFFF)},
      {"header only", bytes(100, 0)},
      {"three bytes", bytes(3, 0)},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(header_outcome(icc_file(b.profile)), -1);
  }
  // A profile larger than the box.
  bytes cut = icc_profile("mntr", "RGB ", true, true);
  cut.resize(cut.size() - 5);
  EXPECT_EQ(header_outcome(icc_file(cut)), -1);
  // A curve whose length disagrees with its count.
  bytes wrong = icc_profile("mntr", "RGB ", true, true);
  wrong[132 + 12 * 6 + 11] = 3;
  EXPECT_EQ(header_outcome(icc_file(wrong)), -1);
}

TEST(Jp2AllocTest, ClaimedLengthsDoNotSizeAllocations) {
  // A header box and colour box claiming almost 2 GB in a file of a few
  // hundred bytes.
  bytes colr_body = {2, 0, 0};
  bytes profile = icc_profile("mntr", "RGB ", true, true);
  colr_body.insert(colr_body.end(), profile.begin(), profile.end());
  bytes colr = raw_box("colr", 0x70000000, colr_body);
  bytes hdr = raw_box("jp2h", 0x70000100, cat({ihdr(2, 2, 3, 7), colr}));
  bytes file = cat({signature(), ftyp(), hdr});
  largest_request = 0;
  EXPECT_EQ(header_outcome(file), -1);
  EXPECT_LT(largest_request, size_t(1) << 20);
  // A palette whose counts outrun its box.
  bytes pclr;
  put16(pclr, 1024);
  pclr.push_back(255);
  pclr.insert(pclr.end(), 255, 37);
  largest_request = 0;
  EXPECT_EQ(header_outcome(jp2_file({ihdr(2, 2, 1, 7), colr_enum(16), box("pclr", pclr)})), -1);
  EXPECT_LT(largest_request, size_t(64) << 10);
}

TEST(Jp2AllocTest, FailedAllocationsTravelAsBadAlloc) {
  bytes pclr;
  put16(pclr, 256);
  pclr.push_back(3);
  pclr.insert(pclr.end(), 3, 7);
  pclr.insert(pclr.end(), 768, 0x40);
  bytes cmap;
  for (int i = 0; i < 3; i++) {
    put16(cmap, 0);
    cmap.push_back(1);
    cmap.push_back(uint8_t(i));
  }
  bytes file = jp2_file({ihdr(2, 2, 1, 7), colr_enum(16), box("pclr", pclr), box("cmap", cmap)});
  EXPECT_EQ(header_outcome(file), 1);
  opened_jp2 j(file);
  fail_above = 2048;  // the palette table needs 3 KB
  EXPECT_THROW(j.source.read_header(), std::bad_alloc);
  fail_above = size_t(-1);
}

}  // namespace
