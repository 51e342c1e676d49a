// The box walker against glymur (python3-glymur) over every .jp2 file of the
// conformance and malformed sets, reading from memory, from a file with
// seeking turned off, and through a forward-only source.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "zr_test_data.h"

namespace {

struct box_line {
  int depth;
  std::string type;
  long long offset;
  long long length;
};

std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, got);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Splits "<indent><text> @ (<offset>, <length>)" into its parts; false for
// any other line.
bool split_box_line(const std::string& line, box_line* out, std::string* text) {
  size_t at = line.rfind(" @ (");
  if (at == std::string::npos || line.empty() || line.back() != ')') return false;
  long long offset = 0, length = 0;
  char tail = 0;
  if (std::sscanf(line.c_str() + at, " @ (%lld, %lld%c", &offset, &length, &tail) != 3 ||
      tail != ')')
    return false;
  size_t indent = line.find_first_not_of(' ');
  if (indent >= at) return false;
  out->depth = int(indent / 4);
  out->offset = offset;
  out->length = length;
  *text = line.substr(indent, at - indent);
  return true;
}

// glymur's lines look like "    Image Header Box (ihdr) @ (44, 22)"; its
// code-stream marker lines are left out.
std::vector<box_line> parse_glymur(const std::string& text) {
  std::vector<box_line> boxes;
  for (const std::string& line : split_lines(text)) {
    if (line.find("marker segment") != std::string::npos) continue;
    box_line b;
    std::string name;
    if (!split_box_line(line, &b, &name)) continue;
    // The name ends with the type in parentheses: "... (ihdr)".
    if (name.size() < 7 || name.back() != ')' || name[name.size() - 6] != '(')
      continue;
    b.type = name.substr(name.size() - 5, 4);
    boxes.push_back(b);
  }
  return boxes;
}

// The walker's lines: "    ihdr @ (44, 22)", or "error" where it stopped.
std::vector<box_line> parse_walker(const std::string& text, bool* stopped) {
  std::vector<box_line> boxes;
  *stopped = false;
  for (const std::string& line : split_lines(text)) {
    box_line b;
    if (split_box_line(line, &b, &b.type))
      boxes.push_back(b);
    else if (line.find("error") != std::string::npos)
      *stopped = true;
  }
  return boxes;
}

// glymur names a box type it does not know "xxxx".
bool same_box(const box_line& g, const box_line& w) {
  return g.depth == w.depth && g.offset == w.offset && g.length == w.length &&
         (g.type == w.type || g.type == "xxxx");
}

std::string describe(const std::vector<box_line>& boxes) {
  std::string s;
  for (const box_line& b : boxes)
    s += std::string(size_t(4 * b.depth), ' ') + b.type + " @ (" +
         std::to_string(b.offset) + ", " + std::to_string(b.length) + ")\n";
  return s;
}

// same: equal lists; engine_stops: equal up to a box the engine refuses;
// glymur_fails: glymur prints no boxes; both_refuse: glymur prints no boxes
// and the engine refuses a box; runs_past_end: glymur prints no boxes, the
// walker lists them all and fails the file for a box that runs past its
// end; same_past_end: equal lists (glymur warns of a box that runs past
// the end of the file), and the walker fails the file for it.
enum class expect { same, engine_stops, glymur_fails, both_refuse, runs_past_end, same_past_end };

struct difference {
  expect kind;
  const char* why;
};

// The files on which the two readers part ways, and why.
const std::map<std::string, difference>& differences() {
  static const std::map<std::string, difference> table = {
      {"broken3.jp2",
       {expect::engine_stops,
        "its colr box claims 1073741839 bytes inside a 45-byte jp2h box: "
        "glymur warns and goes on, the engine refuses a sub-box that ends "
        "beyond its super-box"}},
      {"edf_c2_1013627.jp2",
       {expect::engine_stops,
        "the trailing box claims 2505318516 bytes, beyond the signed 32-bit "
        "positions the engine works in: glymur lists it, the engine refuses "
        "it"}},
      {"issue364-38.jp2",
       {expect::both_refuse,
        "inside jp2h follows a box of length 6, shorter than its own header: "
        "the engine refuses it; glymur warns, goes on, and finally rejects "
        "the file for want of a jp2c box"}},
      {"edf_c2_1673169.jp2",
       {expect::runs_past_end,
        "its ftyp box runs past the end of the file: glymur rejects the "
        "file, the walker lists the box and fails the file"}},
      {"issue362-2863.jp2",
       {expect::glymur_fails,
        "glymur fails while indexing the code-stream's tile-parts; the box "
        "structure itself is sound"}},
      {"issue826.jp2",
       {expect::same_past_end,
        "the box after the code-stream claims 117506311 bytes of a file of "
        "868: glymur warns and lists it, the walker lists it and fails the "
        "file"}},
      {"issue476.jp2",
       {expect::runs_past_end,
        "glymur stops at an invalid code-stream marker (the walker does not "
        "parse the code-stream); the box after the code-stream claims "
        "1448821006 bytes, the walker lists it and fails the file"}},
  };
  return table;
}

std::vector<std::string> jp2_files() {
  std::vector<std::string> files;
  for (const char* dir : {"jpeg2000/conformance/input", "jpeg2000/malformed"}) {
    std::string path = zr_test::DataPath(dir);
    DIR* d = opendir(path.c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jp2") == 0)
        files.push_back(path + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Jp2BoxesTest, AgreesWithGlymurInEveryReadingMode) {
  std::vector<std::string> files = jp2_files();
  ASSERT_GE(files.size(), 40u);
  for (const std::string& file : files) {
    std::string name = file.substr(file.rfind('/') + 1);
    SCOPED_TRACE(name);
    int gstatus = 0;
    std::vector<box_line> want = parse_glymur(run(
        "/usr/bin/python3 -c 'import glymur, sys; "
        "print(glymur.Jp2k(sys.argv[1]))' '" + file + "' 2>/dev/null",
        &gstatus));
    auto diff = differences().find(name);
    expect kind = diff == differences().end() ? expect::same : diff->second.kind;
    SCOPED_TRACE(kind == expect::same ? "" : diff->second.why);
    std::string first_output;
    for (const char* mode : {"--memory", "--file", "--sequential"}) {
      SCOPED_TRACE(mode);
      int status = 0;
      std::string out = run(std::string(JP2_BOXES_EXE) + " " + mode + " '" +
                                file + "'",
                            &status);
      // Whatever the way in, the same boxes.
      if (first_output.empty())
        first_output = out;
      else
        EXPECT_EQ(out, first_output);
      bool stopped = false;
      std::vector<box_line> got = parse_walker(out, &stopped);
      switch (kind) {
        case expect::same:
        case expect::same_past_end:
          EXPECT_EQ(status, kind == expect::same ? 0 : 1);
          EXPECT_FALSE(stopped);
          ASSERT_EQ(got.size(), want.size()) << "glymur:\n"
                                             << describe(want) << "walker:\n"
                                             << describe(got);
          for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(same_box(want[i], got[i]))
                << "glymur: " << describe({want[i]})
                << "walker: " << describe({got[i]});
          break;
        case expect::engine_stops:
          // Same boxes up to the refused one, then an engine error.
          EXPECT_EQ(status, 1);
          EXPECT_TRUE(stopped);
          ASSERT_LT(got.size(), want.size());
          for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(same_box(want[i], got[i]))
                << "glymur: " << describe({want[i]})
                << "walker: " << describe({got[i]});
          break;
        case expect::glymur_fails:
        case expect::both_refuse:
        case expect::runs_past_end:
          // The reason above still holds, and the walker gets through.
          EXPECT_NE(gstatus, 0);
          EXPECT_TRUE(want.empty());
          EXPECT_EQ(status, kind == expect::glymur_fails ? 0 : 1);
          EXPECT_EQ(stopped, kind == expect::both_refuse);
          EXPECT_FALSE(got.empty());
          if (!got.empty()) {
            EXPECT_EQ(got[0].type, "jP  ");
          }
          break;
      }
    }
  }
}

TEST(Jp2BoxesTest, DeepNestingEndsTheWalkInsteadOfTheStack) {
  // 20000 association boxes, each the only content of the one before.
  const int levels = 20000;
  std::string file;
  for (int i = 0; i < levels; i++) {
    uint32_t length = 8 * uint32_t(levels - i);
    for (int s = 24; s >= 0; s -= 8) file += char(length >> s);
    file += "asoc";
  }
  char path[] = "/tmp/jp2_boxes_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* fp = fdopen(fd, "wb");
  fwrite(file.data(), 1, file.size(), fp);
  fclose(fp);
  const std::string err = std::string(path) + ".err";
  for (const char* mode : {"--memory", "--file", "--sequential"}) {
    SCOPED_TRACE(mode);
    int status = 0;
    std::string out = run(
        std::string(JP2_BOXES_EXE) + " " + mode + " '" + path + "' 2>'" + err + "'", &status);
    EXPECT_EQ(status, 1);
    // The reason, on stderr.
    const std::vector<unsigned char> why = zr_test::ReadFileBytes(err);
    EXPECT_EQ(std::string(why.begin(), why.end()),
              "jp2_boxes: " + std::string(path) + ": super-boxes nested deeper than 128\n");
    bool stopped = false;
    std::vector<box_line> got = parse_walker(out, &stopped);
    EXPECT_TRUE(stopped);
    // The outer levels are listed, each inside the one before.
    ASSERT_GE(got.size(), 32u);
    ASSERT_LT(got.size(), size_t(levels));
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].depth, int(i));
      EXPECT_EQ(got[i].offset, 8 * (long long)i);
      EXPECT_EQ(got[i].length, 8 * (long long)(levels - int(i)));
    }
  }
  remove(path);
  remove(err.c_str());
}

TEST(Jp2BoxesTest, SuperBoxRunningToTheEndListsItsSubBoxes) {
  // Signature and file type, then an association box holding two label
  // boxes, once with its length and once with length 0 ("to the end").
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string head = be32(12) + "jP  " + "\x0d\x0a\x87\x0a" + be32(20) + "ftyp" +
                           "jp2 " + be32(0) + "jp2 ";
  const std::string labels = be32(13) + "lbl first" + be32(14) + "lbl second";
  std::string outputs[2];
  for (int zero = 0; zero < 2; zero++) {
    const std::string file = head + be32(zero ? 0 : uint32_t(8 + labels.size())) + "asoc" + labels;
    char path[] = "/tmp/jp2_boxes_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* fp = fdopen(fd, "wb");
    fwrite(file.data(), 1, file.size(), fp);
    fclose(fp);
    for (const char* mode : {"--memory", "--file", "--sequential"}) {
      SCOPED_TRACE(std::string(mode) + (zero ? " length 0" : " real length"));
      int status = 0;
      std::string out = run(std::string(JP2_BOXES_EXE) + " " + mode + " '" + path + "'", &status);
      EXPECT_EQ(status, 0);
      out = out.substr(out.find('\n') + 1);  // after the "File:" line
      if (outputs[0].empty()) outputs[0] = out;
      EXPECT_EQ(out, outputs[0]);
    }
    remove(path);
  }
  EXPECT_EQ(outputs[0],
            "jP   @ (0, 12)\nftyp @ (12, 20)\nasoc @ (32, 35)\n"
            "    lbl  @ (40, 13)\n    lbl  @ (53, 14)\n");
}

// Files that are no sound run of boxes: each is listed as far as it goes,
// fails with a line on stderr saying why, in every reading mode; a file
// that cannot be read fails with the system's reason.  The cut files are
// file1.jp2 of the conformance set (jP at 0, ftyp at 12, xml at 36, jp2h at
// 475 holding ihdr and colr, xml at 520, jp2c at 1269).
TEST(Jp2BoxesTest, FaultyFilesSayWhyAndFail) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string signature = be32(12) + "jP  " + "\x0d\x0a\x87\x0a";
  const std::vector<unsigned char> conformance =
      zr_test::ReadDataFile("jpeg2000/conformance/input/file1.jp2");
  ASSERT_EQ(conformance.size(), 650678u);
  const std::string file1(conformance.begin(), conformance.end());
  const std::string file1_boxes =
      "jP   @ (0, 12)\nftyp @ (12, 24)\nxml  @ (36, 439)\njp2h @ (475, 45)\n"
      "    ihdr @ (483, 22)\n    colr @ (505, 15)\nxml  @ (520, 749)\n";
  char dir[] = "/tmp/jp2_boxes_faultyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  const struct {
    const char* name;
    std::string bytes;  // the file's content; a folder for "folder"
    int status;
    std::string boxes;  // the lines after "File: ..."
    std::string why;    // after "jp2_boxes: PATH: ", or after "PATH: " for status 2
  } cases[] = {
      {"empty", "", 1, "", "the file is empty: no box"},
      {"soc", "\xff\x4f", 1, "",
       "the last 2 bytes of the file, at 0, are too few for a box header"},
      {"signature and 3 bytes", signature + "abc", 1, "jP   @ (0, 12)\n",
       "the last 3 bytes of the file, at 12, are too few for a box header"},
      {"3 bytes left in a super-box",
       signature + be32(8 + 13 + 3) + "asoc" + be32(13) + "lbl first" + "xyz", 1,
       "jP   @ (0, 12)\nasoc @ (12, 24)\n    lbl  @ (20, 13)\n",
       "the last 3 bytes of box asoc at 12 are too few for a box header"},
      {"cut in the code-stream", file1.substr(0, 1269 + 100), 1,
       file1_boxes + "jp2c @ (1269, 649409)\n",
       "box jp2c at 1269 claims 649409 bytes, the file ends after 100"},
      {"cut in a sub-box header", file1.substr(0, 509), 1,
       "jP   @ (0, 12)\nftyp @ (12, 24)\nxml  @ (36, 439)\njp2h @ (475, 45)\n"
       "    ihdr @ (483, 22)\n",
       "box jp2h at 475 claims 45 bytes, the file ends after 34"},
      {"folder", "", 2, "", "Is a directory"},
      {"missing", "", 2, "", "No such file or directory"},
      // One byte more than the engine's positions count, refused at once.
      {"over 2 GiB", "", 2, "", "larger than 2147483647 bytes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = folder + "/" + std::to_string(n++);
    if (std::string(c.name) == "folder") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (std::string(c.name) == "over 2 GiB") {
      FILE* fp = fopen(path.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      fclose(fp);
      ASSERT_EQ(truncate(path.c_str(), off_t(1) << 31), 0);
    } else if (std::string(c.name) != "missing") {
      FILE* fp = fopen(path.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      fwrite(c.bytes.data(), 1, c.bytes.size(), fp);
      fclose(fp);
    }
    const std::string err = folder + "/err";
    for (const char* mode : {"--memory", "--file", "--sequential"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      int status = 0;
      const std::string out = run(
          std::string(JP2_BOXES_EXE) + " " + mode + " '" + path + "' 2>'" + err + "'", &status);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(out, "File: " + path + "\n" + c.boxes);
      const std::vector<unsigned char> why = zr_test::ReadFileBytes(err);
      EXPECT_EQ(std::string(why.begin(), why.end()),
                (c.status == 2 ? path + ": " : "jp2_boxes: " + path + ": ") + c.why + "\n");
    }
  }
  // With --file, what is no regular file (standard input on a pipe) is
  // refused; the other modes read it whole.
  {
    const std::string file1_path = folder + "/file1.jp2";
    FILE* fp = fopen(file1_path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(file1.data(), 1, file1.size(), fp);
    fclose(fp);
    const std::string err = folder + "/err";
    int status = 0;
    for (const char* mode : {"--file", "--memory"}) {
      SCOPED_TRACE(mode);
      const std::string out = run("cat '" + file1_path + "' | " + JP2_BOXES_EXE + " " + mode +
                                      " /dev/stdin 2>'" + err + "'",
                                  &status);
      const std::vector<unsigned char> why = zr_test::ReadFileBytes(err);
      if (std::string(mode) == "--file") {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(out, "File: /dev/stdin\n");
        EXPECT_EQ(std::string(why.begin(), why.end()), "/dev/stdin: not a regular file\n");
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "File: /dev/stdin\n" + file1_boxes + "jp2c @ (1269, 649409)\n");
      }
    }
  }
  // Wrong command lines: no file, or a word starting with "-" that is no
  // option, wherever it stands, refused before any file is read; a file of
  // such a name is given as "./-name".
  {
    FILE* fp = fopen((folder + "/-name").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(signature.data(), 1, signature.size(), fp);
    fclose(fp);
  }
  const struct {
    std::string args;
    int status;
    std::string out;
  } lines[] = {
      {"--memory", 2, ""},
      {"--bogus '" + folder + "/-name'", 2, ""},
      {"'" + folder + "/-name' --bogus", 2, ""},
      {"--file -x '" + folder + "/-name'", 2, ""},
      {"-name", 2, ""},
      {"--file ./-name", 0, "File: ./-name\njP   @ (0, 12)\n"},
  };
  int status = 0;
  for (const auto& l : lines) {
    SCOPED_TRACE(l.args);
    const std::string out = run("cd '" + folder + "' && " + std::string(JP2_BOXES_EXE) + " " +
                                    l.args + " 2>/dev/null",
                                &status);
    EXPECT_EQ(status, l.status);
    EXPECT_EQ(out, l.out);
  }
  run("rm -rf '" + folder + "'", &status);
}

}  // namespace
