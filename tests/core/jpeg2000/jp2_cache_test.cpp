// The caching paths of the JP2 readers, over a small data-bin store built
// from a real file: the top-level boxes in meta-data bin 0, the header box's
// body in meta-data bin 1 behind a placeholder, and the code-stream behind a
// code-stream placeholder in the main-header bin of code-stream 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_supp;
using namespace jp2_test;

namespace {

class test_cache : public rvu_cache {
 public:
  typedef std::tuple<int, int, int> bin_key;  // class, code-stream, id

  void add(int cls, int cs, int id, const bytes& data) {
    bins[bin_key(cls, cs, id)] = data;
    limits[bin_key(cls, cs, id)] = int(data.size());
  }
  // Only the first `n` bytes of a bin have arrived.
  void limit(int cls, int cs, int id, int n) { limits[bin_key(cls, cs, id)] = n; }

  int set_read_scope(int cls, int cs, int id, bool& complete) override {
    scope = bin_key(cls, cs, id);
    pos = 0;
    scopes_selected++;
    auto it = bins.find(scope);
    if (it == bins.end()) {
      complete = false;
      return 0;
    }
    complete = limits[scope] >= int(it->second.size());
    return available();
  }
  bool seek(int offset) override {
    pos = offset;
    return true;
  }
  int read(rvu_byte* buf, int n) override {
    int avail = available();
    if (n <= 0 || pos >= avail) return 0;
    int count = std::min(n, avail - pos);
    std::memcpy(buf, bins[scope].data() + pos, size_t(count));
    pos += count;
    return count;
  }

  int scopes_selected = 0;

 private:
  int available() {
    auto it = bins.find(scope);
    if (it == bins.end()) return 0;
    return std::min(limits[scope], int(it->second.size()));
  }
  std::map<bin_key, bytes> bins;
  std::map<bin_key, int> limits;
  bin_key scope{-1, -1, -1};
  int pos = 0;
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bytes placeholder(uint32_t flags, uint32_t orig_bin, uint32_t orig_len,
                  const char* orig_type, bool codestream) {
  bytes body;
  put32(body, flags);
  put32(body, 0);
  put32(body, orig_bin);
  put32(body, orig_len);
  body.insert(body.end(), orig_type, orig_type + 4);
  if (codestream) {
    put32(body, 0);  // equivalent bin id
    put32(body, 0);
    put32(body, 0);  // equivalent box header
    body.insert(body.end(), orig_type, orig_type + 4);
    put32(body, 0);  // code-stream id 0
    put32(body, 0);
  }
  return box("phld", body);
}

// The data-bins of a plain JP2 file (boxes with ordinary lengths).
struct cached_file {
  explicit cached_file(const bytes& file) : original(file) {
    bytes top;
    size_t pos = 0;
    while (pos + 8 <= file.size()) {
      uint32_t len = be32(&file[pos]);
      if (len == 0) len = uint32_t(file.size() - pos);
      const char* type = reinterpret_cast<const char*>(&file[pos + 4]);
      bytes body(file.begin() + long(pos) + 8, file.begin() + long(pos + len));
      if (std::memcmp(type, "jp2h", 4) == 0) {
        top = cat({top, placeholder(1, 1, len, "jp2h", false)});
        cache.add(rvu_core::RVU_META_BIN, 0, 1, body);
        jp2h_offset = int(pos);
      } else if (std::memcmp(type, "jp2c", 4) == 0) {
        top = cat({top, placeholder(4, 0, len, "jp2c", true)});
        cache.add(rvu_core::RVU_MAIN_HEADER_BIN, 0, 0, body);
        codestream = body;
      } else {
        top.insert(top.end(), file.begin() + long(pos), file.begin() + long(pos + len));
      }
      pos += len;
    }
    cache.add(rvu_core::RVU_META_BIN, 0, 0, top);
    cache.add(rvu_core::RVU_TILE_HEADER_BIN, 0, 0, bytes{1, 2, 3});
    cache.add(rvu_core::RVU_PRECINCT_BIN, 0, 5, bytes{9, 8});
    family.open(&cache);
  }
  bytes original;
  bytes codestream;
  int jp2h_offset = -1;
  test_cache cache;
  jp2_family_src family;
};

bytes read_all(rvu_core::rvu_compressed_source& s, size_t max = 1 << 24) {
  bytes out;
  rvu_byte buf[1000];
  int got;
  while (out.size() < max && (got = s.read(buf, int(sizeof(buf)))) > 0)
    out.insert(out.end(), buf, buf + got);
  return out;
}

TEST(Jp2CacheTest, HeaderAndCodestreamThroughDataBins) {
  cached_file f(zr_test::ReadDataFile("jpeg2000/conformance/input/file2.jp2"));
  ASSERT_FALSE(f.codestream.empty());
  jp2_source src;
  ASSERT_TRUE(src.open(&f.family, jp2_locator(0, -1, 0)));
  ASSERT_TRUE(src.read_header());
  EXPECT_EQ(src.get_dimensions().get_height(), 640);
  EXPECT_EQ(src.get_dimensions().get_width(), 480);
  EXPECT_EQ(src.get_colour().get_space(), JP2_sYCC_SPACE);
  int comp, lut, cs;
  ASSERT_TRUE(src.get_channels().colour_source(0, comp, lut, cs));
  EXPECT_EQ(comp, 2);
  // The code-stream box now delivers cached data-bins.
  EXPECT_EQ(src.get_box_type(), jp2_codestream_4cc);
  EXPECT_EQ(src.get_capability_flags() & rvu_core::RVU_SOURCE_CAP_CACHED,
            rvu_core::RVU_SOURCE_CAP_CACHED);
  EXPECT_EQ(read_all(src), f.codestream);
  EXPECT_TRUE(src.load_cached_tile_header(0, 1));
  EXPECT_EQ(read_all(src), (bytes{1, 2, 3}));
  EXPECT_FALSE(src.load_cached_tile_header(1, 2));  // nothing there
  EXPECT_TRUE(src.load_cached_precinct(5));
  EXPECT_EQ(read_all(src), (bytes{9, 8}));
  EXPECT_FALSE(src.select_codestream(1, true));
  EXPECT_TRUE(src.select_codestream(0, true));
  rvu_byte first[4];
  ASSERT_EQ(src.read(first, 4), 4);
  EXPECT_EQ(bytes(first, first + 4), bytes(f.codestream.begin(), f.codestream.begin() + 4));
}

TEST(Jp2CacheTest, SubBoxesKeepTheirFileOffsets) {
  cached_file f(zr_test::ReadDataFile("jpeg2000/conformance/input/file2.jp2"));
  jp2_input_box top;
  ASSERT_TRUE(top.open(&f.family, jp2_locator(0, -1, 0)));
  int expected[] = {0, 12, 36, 109};
  uint32_t types[] = {jp2_signature_4cc, jp2_file_type_4cc, jp2_header_4cc,
                      jp2_codestream_4cc};
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      top.close();
      ASSERT_TRUE(top.open_next());
    }
    EXPECT_EQ(top.get_box_type(), types[i]);
    EXPECT_EQ(top.get_locator().file_pos, expected[i]);
    if (types[i] == jp2_header_4cc) {
      EXPECT_EQ(top.get_box_length(), 73);
      jp2_input_box sub;
      int sub_offsets[] = {44, 66, 81};
      for (int off : sub_offsets) {
        ASSERT_TRUE(sub.open(&top));
        EXPECT_EQ(sub.get_locator().file_pos, off);
        EXPECT_TRUE(sub.contents_complete());
        sub.close();
      }
      EXPECT_FALSE(sub.open(&top));
      EXPECT_TRUE(top.contents_complete());
    }
  }
  top.close();
  EXPECT_FALSE(top.open_next());
}

TEST(Jp2CacheTest, LocatorsByFileOffset) {
  cached_file f(zr_test::ReadDataFile("jpeg2000/conformance/input/file2.jp2"));
  jp2_input_box b;
  ASSERT_TRUE(b.open(&f.family, jp2_locator(36, -1, 0)));
  EXPECT_EQ(b.get_box_type(), jp2_header_4cc);
  b.close();
  // Inside the header box, through its placeholder.
  ASSERT_TRUE(b.open(&f.family, jp2_locator(66, -1, 0)));
  EXPECT_EQ(b.get_box_type(), jp2_colour_4cc);
  EXPECT_EQ(b.get_locator().bin_id, 1);
  EXPECT_EQ(b.get_locator().bin_pos, 22);
  b.close();
  // Inside a box header, or past everything.
  EXPECT_THROW(b.open(&f.family, jp2_locator(40, -1, 0)), int);
  EXPECT_THROW(b.open(&f.family, jp2_locator(16, -1, 0)), int);
}

TEST(Jp2CacheTest, IncompleteBinsMakeReadHeaderWait) {
  cached_file f(zr_test::ReadDataFile("jpeg2000/conformance/input/file2.jp2"));
  f.cache.limit(rvu_core::RVU_META_BIN, 0, 1, 30);  // part of jp2h's body
  f.cache.limit(rvu_core::RVU_MAIN_HEADER_BIN, 0, 0, 10);
  jp2_source src;
  ASSERT_TRUE(src.open(&f.family, jp2_locator(0, -1, 0)));
  EXPECT_FALSE(src.read_header());
  EXPECT_EQ(src.get_dimensions().get_num_components(), 0);
  // More of the header arrives.
  f.cache.limit(rvu_core::RVU_META_BIN, 0, 1, 1000);
  f.family.refresh_cache_scope();
  EXPECT_FALSE(src.read_header());  // the code-stream's main header is still short
  EXPECT_EQ(src.get_dimensions().get_num_components(), 3);
  f.cache.limit(rvu_core::RVU_MAIN_HEADER_BIN, 0, 0, 1 << 30);
  f.family.refresh_cache_scope();
  EXPECT_TRUE(src.read_header());
  EXPECT_EQ(read_all(src), f.codestream);
}

TEST(Jp2CacheTest, WithheldBoxesAndBadPlaceholders) {
  // A placeholder without access to its original is skipped among
  // sub-boxes and refused when opened directly.
  bytes withheld = placeholder(0, 7, 20, "xml ", false);
  bytes inner = cat({withheld, box("ihdr", bytes(14, 1))});
  test_cache cache;
  cache.add(rvu_core::RVU_META_BIN, 0, 0, cat({box("asoc", inner), withheld}));
  jp2_family_src family;
  family.open(&cache);
  jp2_input_box super, sub;
  ASSERT_TRUE(super.open(&family, jp2_locator(0, 0, 0)));
  ASSERT_TRUE(sub.open(&super));
  EXPECT_EQ(sub.get_box_type(), jp2_image_header_4cc);
  sub.close();
  super.close();
  EXPECT_FALSE(super.open_next());  // passed over as the last box
  jp2_input_box direct;
  EXPECT_THROW(direct.open(&family, jp2_locator(58, 0, 58)), int);
  // Short placeholders.
  test_cache bad;
  bad.add(rvu_core::RVU_META_BIN, 0, 0, box("phld", bytes(12, 0)));
  jp2_family_src bf;
  bf.open(&bad);
  jp2_input_box b;
  EXPECT_THROW(b.open(&bf, jp2_locator(0, 0, 0)), int);
}

TEST(Jp2CacheTest, PlaceholderExtendedLengthsBeyond32BitsLeaveTheBoxClosed) {
  // The original box's header, then (flag 2) a stream equivalent's header,
  // each with an extended length whose high half is not zero.
  const bytes long_header = {0, 0, 0, 1, 'x', 'm', 'l', ' ', 0, 0, 0, 1, 0, 0, 0, 20};
  const bytes short_header = {0, 0, 0, 20, 'x', 'm', 'l', ' '};
  auto placeholder_body = [](uint32_t flags, const bytes& orig, const bytes& equiv) {
    bytes b;
    put32(b, flags);
    put32(b, 0);
    put32(b, 7);  // the original's data-bin
    b = cat({b, orig});
    if (!equiv.empty()) {
      put32(b, 0);
      put32(b, 8);  // the equivalent's data-bin
      b = cat({b, equiv});
    }
    return b;
  };
  bytes original = placeholder_body(1, long_header, {});
  bytes equivalent = placeholder_body(2, short_header, long_header);
  for (const bytes* body : {&original, &equivalent}) {
    SCOPED_TRACE(body == &original ? "original" : "stream equivalent");
    test_cache cache;
    cache.add(rvu_core::RVU_META_BIN, 0, 0,
              cat({box("phld", *body), box("asoc", box("phld", *body))}));
    jp2_family_src family;
    family.open(&cache);
    jp2_input_box top;
    EXPECT_THROW(top.open(&family, jp2_locator(0, 0, 0)), int);
    EXPECT_FALSE(top.exists());
    // As a sub-box: refused, and the super-box is not left locked.
    jp2_input_box super;
    ASSERT_TRUE(super.open(&family, jp2_locator(-1, 0, int(body->size()) + 8)));
    EXPECT_EQ(super.get_box_type(), jp2_box_code("asoc"));
    {
      jp2_input_box sub;
      EXPECT_THROW(sub.open(&super), int);
      EXPECT_FALSE(sub.exists());
    }
    EXPECT_TRUE(super.seek(0));  // a locked super-box refuses to seek
  }
}

TEST(Jp2CacheTest, HostileBinsEndCleanly) {
  // A box of type zero in a data-bin is not a withheld placeholder (it once
  // made the walk loop on the spot).
  test_cache zero;
  zero.add(rvu_core::RVU_META_BIN, 0, 0,
           cat({box("jP  ", bytes{0x0D, 0x0A, 0x87, 0x0A}), bytes{0, 0, 0, 0, 0, 0, 0, 0}}));
  jp2_family_src zf;
  zf.open(&zero);
  jp2_source zs;
  ASSERT_TRUE(zs.open(&zf, jp2_locator(0, -1, 0)));
  EXPECT_FALSE(zs.read_header());
  // Placeholders whose originals are the boxes holding them: the nesting has
  // no end, so the box never counts as complete (or is refused).
  for (uint32_t len : {36u, 44u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(len);
    test_cache cyc;
    cyc.add(rvu_core::RVU_META_BIN, 0, 0, box("asoc", placeholder(1, 0, len, "asoc", false)));
    jp2_family_src cf;
    cf.open(&cyc);
    jp2_input_box b;
    ASSERT_TRUE(b.open(&cf, jp2_locator(0, 0, 0)));
    bool complete = true;
    try {
      complete = b.contents_complete();
    } catch (int) {
      complete = false;
    }
    EXPECT_FALSE(complete);
  }
  // A header box whose placeholder claims more than 2^31 bytes has no known
  // end; a sub-box filling its data-bin to the last position a box may end
  // at leaves the super-box's read position there (found by fuzzing: the
  // super-box's end was then worked out in an overflowing int).
  test_cache far;
  bytes sub_header;
  put32(sub_header, 0x7FFFFFFEu);
  sub_header.insert(sub_header.end(), {'f', 'a', 'r', ' '});
  far.add(rvu_core::RVU_META_BIN, 0, 0, placeholder(1, 1, 0xE100002Du, "jp2h", false));
  far.add(rvu_core::RVU_META_BIN, 0, 1, cat({sub_header, bytes{1, 2, 3}}));
  jp2_family_src ff;
  ff.open(&far);
  jp2_input_box super, sub;
  ASSERT_TRUE(super.open(&ff, jp2_locator(0, 0, 0)));
  EXPECT_EQ(super.get_box_type(), jp2_box_code("jp2h"));
  ASSERT_TRUE(sub.open(&super));
  EXPECT_EQ(sub.get_box_type(), jp2_box_code("far "));
  sub.close();
  EXPECT_FALSE(sub.open(&super));
  super.close();
}

}  // namespace
