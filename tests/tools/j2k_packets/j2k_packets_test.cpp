// The j2k_packets tool: a listing over a raw code-stream and a JP2 file, the
// canvas limit checked before any tile is opened, and its exit statuses;
// cut conformance streams and the malformed collection end as a walk or an
// engine error (listed in this process, so that a sanitizer build stops at
// a fault); the block
// lines equal the test's own reading of each block record.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>
#include <string>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/plt_edits.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "tests/core/jpeg2000/tlm_edits.h"
#include "tests/tools/read_again.h"
#include "tools/j2k_packets/j2k_packets_list.h"
#include "zr_test_data.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/j2k_packets/j2k_packets";

// Runs the tool; returns its exit status and standard output, and with
// `err` given its standard error there.
int run(const std::string& args, std::string& out, std::string* err = nullptr) {
  out.clear();
  const std::string errors = testing::TempDir() + "j2k_packets_err.txt";
  FILE* p = popen((kTool + " " + args + " 2>" + (err ? "'" + errors + "'" : "/dev/null")).c_str(),
                  "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (err != nullptr) {
    const std::vector<uint8_t> bytes = zr_test::ReadFileBytes(errors);
    err->assign(bytes.begin(), bytes.end());
    std::remove(errors.c_str());
  }
  return WEXITSTATUS(status);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

TEST(J2kPacketsTool, ListsPacketsAndBlocks) {
  std::string out;
  const std::string j2k = zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k");
  ASSERT_EQ(run("'" + j2k + "'", out), 0);
  EXPECT_EQ(count(out, "\ntile-part "), 4u);
  EXPECT_EQ(count(out, "\npacket "), 64u);
  EXPECT_GT(count(out, "\nblock "), 0u);
  const std::string jp2 = zr_test::DataPath("jpeg2000/conformance/input/file1.jp2");
  ASSERT_EQ(run("'" + jp2 + "'", out), 0);
  EXPECT_NE(out.find("components 3"), std::string::npos);
  // Above the canvas limit nothing is opened; the message names the canvas.
  std::string err;
  EXPECT_EQ(run("--max-pixels 100 '" + j2k + "'", out, &err), 3);
  EXPECT_EQ(count(out, "tile "), 0u);
  EXPECT_EQ(out.compare(0, 17, "canvas 256 x 256 "), 0) << out;
  EXPECT_EQ(err,
            "canvas of 256 x 256 pixels exceeds the limit of 100 pixels (--max-pixels N, 0 for "
            "none)\n");
  EXPECT_EQ(run("--max-pixels 0 '" + j2k + "'", out), 0);
  EXPECT_EQ(run("/nonexistent/file.j2k", out), 2);
  const std::string bad = zr_test::DataPath("jpeg2000/conformance/reference/c1p0_01_0.pgx");
  EXPECT_EQ(run("'" + bad + "'", out), 1);
}

// The tool's listing over `bytes` in this process (the listing itself is
// dropped): a walk (0), an engine error (1) or the canvas limit (3).  In a
// sanitizer build a fault ends the test program.
int list_in_process(const std::vector<uint8_t>& bytes) {
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return -1;
  const int status = zr_tools::ListPackets(bytes, 67108864, sink);
  std::fclose(sink);
  return status;
}

void expect_clean_end(const std::vector<uint8_t>& bytes, const std::string& what) {
  const int status = list_in_process(bytes);
  EXPECT_TRUE(status == 0 || status == 1 || status == 3) << what << ": status " << status;
}

class J2kPacketsCutStream : public testing::TestWithParam<const char*> {};

TEST_P(J2kPacketsCutStream, EveryCutEndsCleanly) {
  const std::vector<uint8_t> full =
      zr_test::ReadDataFile(std::string("jpeg2000/conformance/input/") + GetParam());
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(list_in_process(full), 0);
  for (int k = 1; k <= 100; k++) {
    const size_t cut = full.size() * size_t(k) / 101;
    expect_clean_end(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)),
                     "cut at " + std::to_string(cut));
  }
}

INSTANTIATE_TEST_SUITE_P(Conformance, J2kPacketsCutStream, testing::ValuesIn(jp2_test::kConformanceInputs),
                         jp2_test::ConformanceInputName);

TEST(J2kPacketsTool, EveryMalformedFileEndsCleanly) {
  const std::string dir = zr_test::DataPath("jpeg2000/malformed");
  const std::vector<std::string> names = zr_test::ListDataDir("jpeg2000/malformed");
  ASSERT_GT(names.size(), 50u);
  for (const std::string& name : names)
    expect_clean_end(zr_test::ReadFileBytes(dir + "/" + name), name);
}

// Codeword segments of a block's first `passes` passes: one per pass with
// RESTART; with BYPASS the first ten passes, then each cleanup pass alone
// and each significance and refinement pair; else all passes in one.
std::vector<int> segment_sizes(int modes, int passes) {
  std::vector<int> sizes;
  for (int i = 0; i < passes;) {
    int n = passes - i;
    if (modes & rvu_core::Cmodes_RESTART)
      n = 1;
    else if (modes & rvu_core::Cmodes_BYPASS)
      n = i < 10 ? 10 - i : (i % 3 == 0 ? 1 : 2);
    n = std::min(n, passes - i);
    sizes.push_back(n);
    i += n;
  }
  return sizes;
}

// The tool's block lines for `data`, built from the test's own reading of
// each block record (every precinct's block nodes, after opening each
// tile), sorted.
std::vector<std::string> expected_block_lines(const std::vector<uint8_t>& data) {
  using namespace rv_core_local;
  std::vector<std::string> lines;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_core::rvu_codestream cs;
  try {
    cs.create(&src);
    rvu_core::rvu_dims range;
    cs.get_tile_range(range);
    rv_codeblock_record rec;
    for (int ty = 0; ty < range.size.y; ty++)
      for (int tx = 0; tx < range.size.x; tx++) {
        rvu_core::rvu_tile tile =
            cs.open_tile(rvu_core::rvu_coords(range.pos.y + ty, range.pos.x + tx));
        rv_tile* t = tile.get_state();
        rv_test::read_whole_tile(t);
        for (rv_tile_component& tc : t->comps)
          for (rv_resolution& res : tc.res)
            for (int py = 0; py < res.prec_range.size.y; py++)
              for (int px = 0; px < res.prec_range.size.x; px++) {
                rv_precinct* p = res.precinct(py, px);
                for (size_t b = 0; b < p->bands.size(); b++) {
                  const rv_precinct_band& pb = p->bands[b];
                  for (int y = 0; y < pb.blocks.y; y++)
                    for (int x = 0; x < pb.blocks.x; x++) {
                      rv_test::block_record(pb.nodes[size_t(y) * size_t(pb.blocks.x) + size_t(x)],
                                            t->num_layers, rec, t->body_memory());
                      std::string line = "block c" + std::to_string(tc.c) + " r" +
                                         std::to_string(res.r) + " b" +
                                         std::to_string(res.bands[b].orientation) + " " +
                                         std::to_string(pb.first_block.y + y) + "," +
                                         std::to_string(pb.first_block.x + x) + " zbp " +
                                         std::to_string(rec.zero_bitplanes) + " passes " +
                                         std::to_string(rec.num_passes) + " segments";
                      int pass = 0;
                      const std::vector<int> sizes =
                          segment_sizes(tc.modes, rec.num_passes);
                      for (size_t s = 0; s < sizes.size(); s++) {
                        int length = 0;
                        for (int k = 0; k < sizes[s]; k++) length += rec.pass_lengths[size_t(pass++)];
                        line += (s == 0 ? " " : ",") + std::to_string(length);
                      }
                      uint32_t h = 2166136261u;
                      for (int i = 0; i < rec.num_bytes; i++) h = (h ^ rec.bytes[size_t(i)]) * 16777619u;
                      char sum[16];
                      std::snprintf(sum, sizeof(sum), " sum %08x", h);
                      lines.push_back(line + sum);
                    }
                }
              }
        tile.close();
      }
  } catch (int) {
    ADD_FAILURE() << "engine error";
  }
  cs.destroy();
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The tool's block lines for a file, sorted.
std::vector<std::string> tool_block_lines(const std::string& path) {
  std::string out;
  EXPECT_EQ(run("'" + path + "'", out), 0) << path;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = out.find('\n'); end != std::string::npos;
       start = end + 1, end = out.find('\n', start))
    if (out.compare(start, 6, "block ") == 0) lines.push_back(out.substr(start, end - start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

class J2kPacketsBlocks : public rv_test::OpjPhotoStreams {};

// Every code-block the tool opens through the subband handles gives the
// zero bit-planes, passes, codeword segments and bytes of the block's own
// record: over conformance streams, and streams with bypassed and
// terminated passes spread over several layers.
TEST_F(J2kPacketsBlocks, BlockLinesEqualTheBlockRecords) {
  std::vector<std::string> files;
  for (const char* name : {"p0_03.j2k", "p1_01.j2k"})
    files.push_back(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + name));
  int n = 0;
  for (const char* args : {"-M 1 -r 40,20,10 -n 4", "-M 4 -r 20,10 -b 16,16 -t 100,80"}) {
    const std::vector<uint8_t> data = make(args);
    const std::string path = *dir + "/blocks" + std::to_string(n++) + ".j2k";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    files.push_back(path);
  }
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::vector<std::string> expected =
        expected_block_lines(zr_test::ReadFileBytes(path));
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(tool_block_lines(path), expected);
  }
}

// `stream` with its TLM and PLT marker segments made COM segments of the
// same length: read through it, nothing places a tile-part or a packet, so
// that its tile-parts and packets are read where they stand, in sequence.
std::vector<uint8_t> as_comments(std::vector<uint8_t> d) {
  auto segments = [&d](size_t p, size_t end, uint8_t code) {
    while (p + 4 <= end && d[p] == 0xFF && d[p + 1] != 0x90 && d[p + 1] != 0x93) {
      if (d[p + 1] == code) d[p + 1] = 0x64;
      p += 2 + (size_t(d[p + 2]) << 8 | d[p + 3]);
    }
    return p;
  };
  size_t p = segments(2, d.size(), 0x55);
  while (p + 12 <= d.size() && d[p] == 0xFF && d[p + 1] == 0x90) {
    const size_t psot = size_t(d[p + 6]) << 24 | size_t(d[p + 7]) << 16 |
                        size_t(d[p + 8]) << 8 | d[p + 9];
    const size_t end = psot == 0 ? d.size() : p + psot;
    segments(p + 12, end, 0x58);
    p = end;
  }
  return d;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A stream whose TLM or PLT segments the engine refuses, or that do not
// describe it (rv_test::TlmRows, rv_test::PltRows: entries left out,
// merged, naming another tile; PLT segments out of their order, lengths
// cut, left out, swapped, one more or one less, another tile-part's), is
// listed as j2k_decode decodes it: read again in sequence, its listing that
// of the same stream whose segments place nothing (made COM segments),
// status 0 and the tools' one line saying so.  The streams with their
// segments as they were are listed without a word.  When the reading in
// sequence fails too (an EPH marker overwritten), the index's refusal, the
// line saying the stream is read again and the engine's reason, status 1.
TEST(J2kPacketsTool, StreamsWhoseLengthIndicesAreRefusedAreListedAsReadInSequence) {
  const std::string dir = testing::TempDir();
  const std::string in = dir + "j2k_packets_edited.j2k", plain = dir + "j2k_packets_plain.j2k";
  struct row {
    std::string what;
    std::vector<uint8_t> edited;
    bool as_they_were;
    const char* said;
  };
  std::vector<row> rows;
  for (const rv_test::tlm_row& r : rv_test::TlmRows()) {
    const std::vector<uint8_t> original = rv_test::TiledTlmPhoto(r.tile_parts);
    ASSERT_FALSE(original.empty()) << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    rows.push_back({std::string("TLM, -TP ") + r.tile_parts + ": " + r.change.what,
                    rv_test::EditTlm(original, r.change),
                    r.change.edit == rv_test::tlm_edit::none, zr_test::kTlmIgnored});
  }
  for (const rv_test::plt_row& r : rv_test::PltRows()) {
    std::vector<uint8_t> original, edited;
    ASSERT_TRUE(rv_test::PltRowStreams(r, original, edited))
        << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    rows.push_back({std::string("PLT, ") + r.kind + ": " + r.change.what, edited,
                    r.change.edit == rv_test::plt_edit::none, zr_test::kPltIgnored});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    write_bytes(in, r.edited);
    write_bytes(plain, as_comments(r.edited));
    std::string listed, expected, err;
    ASSERT_EQ(run("'" + plain + "'", expected), 0);
    ASSERT_GT(count(expected, "\npacket "), 10u);
    EXPECT_EQ(run("'" + in + "'", listed, &err), 0);
    if (r.as_they_were) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(err, r.said);
    EXPECT_TRUE(listed == expected) << "the listing differs from the reading in sequence";
  }
  write_bytes(in, rv_test::PltStreamWithoutItsFirstEph());
  std::string listed, err;
  EXPECT_EQ(run("'" + in + "'", listed, &err), 1);
  zr_test::ExpectReadAgainAndFailed(err, "PLT marker segments appear out of order", "PLT",
                                    "Expected to find EPH marker");
  EXPECT_EQ(listed.find("canvas"), 0u) << "the second reading's listing";
  EXPECT_EQ(count(listed, "canvas"), 1u);
  std::remove(in.c_str());
  std::remove(plain.c_str());
}

}  // namespace
