/*
 * Exercises CFile on real files in a temporary directory that the fixture makes before each test
 * and deletes after it. One test follows position and length through writes, seeks, reads and
 * reopening. The other checks that a failed Open returns FALSE and fills in the exception object
 * it was given, while the constructor and Write throw.
 */
#include <afx.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each byte becomes one UTF-16 unit, so this holds for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class MfcFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zr_cfile_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { system(("rm -rf " + dir_).c_str()); }
  std::u16string Path(const char* name) { return Wide(dir_ + "/" + name); }
  std::string dir_;
};

}  // namespace

TEST_F(MfcFile, CreateWriteSeekReadAndTruncate) {
  std::u16string path = Path("a.bin");
  {
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite |
                                         CFile::shareDenyWrite | CFile::typeBinary));
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.Seek(6, CFile::begin), 6u);
    f.Write("WORLD", 5);
    // Overwriting 5 bytes at 6 left the length at 11, so 5 back from the end is 11 - 5 = 6.
    EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "WORLD");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);  // at the end
    f.Seek(20, CFile::begin);                // seeking past the end is allowed
    // One byte at offset 20 makes the length 21.
    f.Write("!", 1);
    EXPECT_EQ(f.GetLength(), 21u);
    f.Close();
  }
  {
    CFile f(path.c_str(), CFile::modeRead | CFile::typeBinary);
    EXPECT_EQ(f.GetLength(), 21u);
  }
  {
    // modeCreate truncates unless modeNoTruncate is given.
    CFile keep(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
    EXPECT_EQ(keep.GetLength(), 21u);
    keep.Close();
    CFile trunc(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(trunc.GetLength(), 0u);
  }
}

TEST_F(MfcFile, FailuresReportCauses) {
  std::u16string missing = Path("missing.bin");
  CFile f;
  CFileException error;
  EXPECT_FALSE(f.Open(missing.c_str(), CFile::modeRead, &error));
  EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
  EXPECT_EQ(error.m_lOsError, (LONG)ERROR_FILE_NOT_FOUND);

  bool thrown = false;
  try {
    CFile g(missing.c_str(), CFile::modeRead);
  } catch (CFileException* e) {
    thrown = e->m_cause == CFileException::fileNotFound;
    // The exception arrives as a pointer, and whoever catches it releases it with Delete, so
    // m_cause is read first.
    e->Delete();
  }
  EXPECT_TRUE(thrown);

  // Writing to a file opened for reading throws.
  std::u16string path = Path("ro.bin");
  { CFile w(path.c_str(), CFile::modeCreate | CFile::modeWrite); }
  CFile r(path.c_str(), CFile::modeRead);
  thrown = false;
  try {
    r.Write("x", 1);
  } catch (CFileException* e) {
    thrown = true;
    e->Delete();
  }
  EXPECT_TRUE(thrown);
}
