// The report folder and the options it refuses, archives that cannot be
// written, and archives that cannot be sent whole.
#include "apps/tarvek/report_archive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/tarvek/option_parser.h"
#include "apps/tarvek/report_session.h"
#include "apps/tarvek/tarvek_lang.h"
#include "zr_temp_dir.h"

namespace {

CZR_WideString Wide(const std::string& path) { return CZR_WideString::FromUTF8(path.c_str()); }

TEST(ReportArchive, RefusedOptions) {
  const struct {
    const char16_t* option;
    bool refused;
  } cases[] = {
      {u"Viewer", false},         {u"Sub\\Key", false},    {u"", false},
      {u"..x", false},            {u"x..", false},         {u"a\\...\\b", false},
      {u"..", true},              {u"..\\Viewer", true},   {u"Viewer/..", true},
      {u"a\\..\\b", true},        {u"a/../b", true},       {u"\"", true},
      {u"Viewer\" /e x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRefusedReportOption(CZR_WideString(c.option)), c.refused)
        << CZR_WideString(c.option).ToUTF8().c_str();
    EXPECT_EQ(IsRefusedRegisterOption(CZR_WideString(c.option)), c.refused)
        << CZR_WideString(c.option).ToUTF8().c_str();
  }
  // A register option with a leading separator would name an absolute
  // member; a product with one stays inside the local application data.
  for (const char16_t* option : {u"/x/Viewer", u"\\Viewer", u"/", u"\\"}) {
    EXPECT_TRUE(IsRefusedRegisterOption(CZR_WideString(option)));
    EXPECT_FALSE(IsRefusedReportOption(CZR_WideString(option)));
  }
}

class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TarvekOptions;
    setenv("XDG_DATA_HOME", dir_.Sub("data").c_str(), 1);
    std::filesystem::create_directories(dir_.Sub("data"));
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    TarvekOptions = saved_;
  }
  zr_test::TempDir dir_;
  TarvekOptionsRecord saved_;
};

TEST_F(ReportFolder, LongestPathAndRefusedProducts) {
  WCHAR folder[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  const int folder_units = CZR_WideString(folder).GetLength();
  ASSERT_LT(folder_units + 2, 519);
  // folder "\" product "\": 519 units fit the buffer with its terminator.
  TarvekOptions.product = CZR_WideString(std::u16string(519 - folder_units - 2, u'p').c_str());
  EXPECT_EQ(GetReportFolder().GetLength(), 519);
  TarvekOptions.product += u"p";
  EXPECT_TRUE(GetReportFolder().IsEmpty());
  TarvekOptions.product = u"Viewer\\..\\..";
  EXPECT_TRUE(GetReportFolder().IsEmpty());
  TarvekOptions.product = u"Viewer";
  EXPECT_TRUE(GetReportFolder() == CZR_WideString(folder) + u"\\Viewer\\");
}

TEST_F(ReportFolder, RefusedRegisterOptionsExportNothing) {
  std::filesystem::create_directories(dir_.Sub("data/Viewer"));
  zr_test::Spit(dir_.Sub("data/Viewer.REG"), "old");
  TarvekOptions.product = u"Viewer";
  TarvekOptions.sendcrashfile = 0;
  for (const char16_t* reg : {u"..\\Viewer", u"../Viewer", u"Viewer\" /e x", u"/Viewer",
                              u"\\Viewer"}) {
    TarvekOptions.reg = reg;
    CReportMemberMap members;
    CZR_WideString export_path = u"x";
    CollectReportMembers(GetReportFolder(), members, &export_path);
    EXPECT_TRUE(members.IsEmpty());
    EXPECT_TRUE(export_path.IsEmpty());
    EXPECT_FALSE(BuildReportArchive());
  }
  EXPECT_EQ(zr_test::Slurp(dir_.Sub("data/Viewer.REG")), "old");
}

// The archive is written beside its path and put there only whole. A
// folder that does not exist and a path that is a folder give no archive;
// so does a write that fails (a file-size limit below the archive's size):
// what stood at the path stays, and no new file is left. Written, the
// archive stands at its path, open, with the size of the file; another
// archive written there replaces it and leaves the first one's bytes to
// its holder.
TEST_F(ReportFolder, AnArchiveThatCannotBeWritten) {
  zr_test::Spit(dir_.Sub("member.txt"), "member");
  std::string noise(300000, '\0');
  uint32_t x = 1;
  for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
  zr_test::Spit(dir_.Sub("noise.bin"), noise);
  CReportMemberMap members;
  members.SetAt(CZR_WideString(u"member.txt"), Wide(dir_.Sub("member.txt")));
  int64_t size = -1;
  EXPECT_EQ(WriteReportArchive(Wide(dir_.Sub("no/such/CrashReport.zip")), members, &size),
            nullptr);
  EXPECT_EQ(size, 0);
  std::filesystem::create_directories(dir_.Sub("folder.zip"));
  EXPECT_EQ(WriteReportArchive(Wide(dir_.Sub("folder.zip")), members, &size), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("folder.zip")));

  zr_test::Spit(dir_.Sub("cut.zip"), "old archive");
  CReportMemberMap large;
  large.SetAt(CZR_WideString(u"noise.bin"), Wide(dir_.Sub("noise.bin")));
  {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteReportArchive(Wide(dir_.Sub("cut.zip")), large, &size) != nullptr;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, was);
    EXPECT_FALSE(written);
  }
  EXPECT_EQ(zr_test::Slurp(dir_.Sub("cut.zip")), "old archive");

  ReportArchiveFile ok = WriteReportArchive(Wide(dir_.Sub("ok.zip")), members, &size);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(size, (int64_t)std::filesystem::file_size(dir_.Sub("ok.zip")));
  EXPECT_TRUE(ok->GetPath() == Wide(dir_.Sub("ok.zip")));
  const std::string first = zr_test::Slurp(dir_.Sub("ok.zip"));
  int64_t second_size = 0;
  ReportArchiveFile second = WriteReportArchive(Wide(dir_.Sub("ok.zip")), large, &second_size);
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second_size, 300000);
  std::string back(size_t(size), '\0');
  EXPECT_TRUE(ok->ReadBack(&back[0], 0, back.size()));
  EXPECT_EQ(back, first);
  EXPECT_FALSE(ok->ReadBack(&back[0], 1, back.size()));

  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// A member's name as stored and the flags of its local header and of its
// central directory record: the name stored in UTF-8 with a byte beyond
// ASCII carries the UTF-8 flag (bit 11) in both, as "CRASHLOG.TXT" does; a
// name in ASCII, or in another ANSI code page (single-byte 1252, double-byte
// 932), carries none. The entry stays "made by" MS-DOS (0); the name in
// UTF-8 beyond ASCII has an Info-ZIP Unicode Path field (0x7075: version 1,
// the CRC-32 of the name as stored, the name) in both headers, so that
// Info-ZIP's unzip lists it under its own name (C.UTF-8), as Python's
// zipfile does.
TEST_F(ReportFolder, MemberNamesInUtf8BeyondAsciiCarryTheUtf8Flag) {
  zr_test::Spit(dir_.Sub("member.txt"), "member");
  const UINT saved_acp = GetACP();
  const struct {
    UINT acp;
    const char16_t* name;
    std::string stored;
    int flags;
  } cases[] = {
      {CP_UTF8, u"\u00F1otes-\u65E5\u672C.txt", "\xC3\xB1otes-\xE6\x97\xA5\xE6\x9C\xAC.txt",
       0x800},
      {CP_UTF8, u"notes.txt", "notes.txt", 0},
      {CP_UTF8, u"CRASHLOG.TXT", "CRASHLOG.TXT", 0x800},
      {1252, u"\u00F1otes.txt", "\xF1otes.txt", 0},
      {1252, u"CRASHLOG.TXT", "CRASHLOG.TXT", 0x800},
      {932, u"\u65E5\u672C.txt", "\x93\xFA\x96\x7B.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(ZRPlatform_SetACP(c.acp));
    CReportMemberMap members;
    members.SetAt(CZR_WideString(c.name), Wide(dir_.Sub("member.txt")));
    int64_t size = 0;
    const bool written = WriteReportArchive(Wide(dir_.Sub("names.zip")), members, &size) != nullptr;
    ZRPlatform_SetACP(saved_acp);
    ASSERT_TRUE(written);
    const std::string zip = zr_test::Slurp(dir_.Sub("names.zip"));
    auto u16 = [&zip](size_t at) { return int((uint8_t)zip[at] | ((uint8_t)zip[at + 1] << 8)); };
    ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(zip.substr(30, size_t(u16(26))), c.stored);
    EXPECT_EQ(u16(6), c.flags);
    const size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    EXPECT_EQ(zip.substr(central + 46, size_t(u16(central + 28))), c.stored);
    EXPECT_EQ(u16(central + 8), c.flags);
    EXPECT_EQ(u16(central + 4), 0);  // made by MS-DOS
    // The extra fields of both headers.
    std::string unicode;
    bool beyond_ascii = false;
    for (char ch : c.stored) beyond_ascii = beyond_ascii || (uint8_t)ch > 0x7F;
    if (c.flags && beyond_ascii) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.stored.data()),
                              (uInt)c.stored.size());
      const size_t n = c.stored.size() + 5;
      unicode = std::string("\x75\x70", 2) + char(n & 0xFF) + char(n >> 8) + '\x01' +
                char(crc & 0xFF) + char((crc >> 8) & 0xFF) + char((crc >> 16) & 0xFF) +
                char(crc >> 24) + c.stored;
    }
    EXPECT_EQ(zip.substr(30 + size_t(u16(26)), size_t(u16(28))), unicode);
    EXPECT_EQ(zip.substr(central + 46 + size_t(u16(central + 28)), size_t(u16(central + 30))),
              unicode);
    if (c.flags) {
      // Info-ZIP's listing and Python's zipfile show the name as given.
      const std::string zip_path = dir_.Sub("names.zip"), listing = dir_.Sub("listing.txt");
      ASSERT_EQ(std::system(("LC_ALL=C.UTF-8 unzip -l '" + zip_path + "' >'" + listing + "'")
                                .c_str()),
                0);
      EXPECT_NE(zr_test::Slurp(listing).find("  " + c.stored + "\n"), std::string::npos)
          << zr_test::Slurp(listing);
      ASSERT_EQ(std::system(("LC_ALL=C.UTF-8 zipinfo -1 '" + zip_path + "' >'" + listing + "'")
                                .c_str()),
                0);
      EXPECT_EQ(zr_test::Slurp(listing), c.stored + "\n");
      ASSERT_EQ(std::system(("/usr/bin/python3 -W error -c \"import sys, zipfile\n"
                             "open(sys.argv[2], 'w', encoding='utf-8').write("
                             "zipfile.ZipFile(sys.argv[1]).namelist()[0])\" '" +
                             zip_path + "' '" + listing + "'")
                                .c_str()),
                0);
      EXPECT_EQ(zr_test::Slurp(listing), c.stored);
    }
  }
}

std::vector<std::u16string> g_boxes;
int Answer(const ZRMessageBoxInfo* info, void*) {
  g_boxes.push_back(info->text);
  return info->default_id;
}

// Uploads that cannot send an archive whole: without an archive, message
// 12022; with an archive whose file was cut after it was written (a
// service that is there but never asked), 12021 ("Failed to generate ZIP
// file. "). Each posts state 5, nothing sent.
TEST(ReportUpload, AnArchiveThatCannotBeSentWhole) {
  zr_test::TempDir dir;
  ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ondrel Software\\Tarvek", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string url = u"http://127.0.0.1:9";
  ASSERT_EQ(RegSetValueExW(key, u"ServiceUrl", 0, REG_SZ, (const BYTE*)url.c_str(),
                           (DWORD)(url.size() + 1) * 2),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Lang_UseSettings(&kTarvekLangSettings);
  ZRPlatform_SetMessageBoxHandler(Answer, nullptr);
  HWND dialog = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  zr_test::Spit(dir.Sub("member.txt"), std::string(5000, 'm'));
  CReportMemberMap members;
  members.SetAt(CZR_WideString(u"member.txt"), Wide(dir.Sub("member.txt")));
  int64_t size = 0;
  ReportArchiveFile cut = WriteReportArchive(Wide(dir.Sub("CrashReport.zip")), members, &size);
  ASSERT_NE(cut, nullptr);
  std::filesystem::resize_file(dir.Sub("CrashReport.zip"), uintmax_t(size / 2));
  const struct {
    CZIP_FileWrite* archive;
    const char16_t* message;
  } cases[] = {{nullptr, u"Failed to send Report."}, {cut.get(), u"Failed to generate ZIP file. "}};
  for (const auto& c : cases) {
    g_boxes.clear();
    EXPECT_EQ(UploadReport(CZR_ByteString("fields"), Wide(dir.Sub("CrashReport.zip")), c.archive,
                           dialog),
              1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], c.message);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, dialog, kWorkerStateMessage, kWorkerStateMessage, PM_REMOVE));
    EXPECT_EQ(msg.wParam, (WPARAM)kStateFailed);
    EXPECT_FALSE(PeekMessageW(&msg, dialog, kWorkerStateMessage, kWorkerStateMessage, PM_REMOVE));
  }
  DestroyWindow(dialog);
  ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
  Lang_UseSettings(nullptr);
  ZRPlatform_SetRegistryPath(nullptr);
}

}  // namespace
