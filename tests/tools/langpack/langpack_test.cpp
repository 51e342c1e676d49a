// The pack tool: its enciphered output equals PyCryptodome's ARC4 under the
// 27-character key, "mts_" packs stay plain, and the language module reads
// both back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/ui/lang_module.h"
#include "tools/langpack/langpack.h"
#include "zr_temp_dir.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/langpack/langpack";

const char kPack[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Pack>
 <Ostrand><Strings><Item id="100" text="Hundert &#x00FC;"/></Strings></Ostrand>
 <Tarvek_DLL><Strings><Item id="12013" text="Fertig"/></Strings></Tarvek_DLL>
</Pack>
)";

std::string Std(const CZR_WideString& s) { return s.ToUTF8().c_str(); }

int RunTool(const std::string& args) {
  const int status = std::system((kTool + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LangPackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir_.Sub("prog").c_str());
    Lang_UseSettings(nullptr);
    Lang_FreePack();
    zr_test::Spit(dir_.Sub("in.xml"), kPack);
    std::filesystem::create_directories(dir_.Sub("lang/de-DE"));
  }
  void TearDown() override {
    Lang_FreePack();
    ZRPlatform_SetModuleFileName(nullptr);
  }
  zr_test::TempDir dir_;
};

TEST_F(LangPackTool, EnciphersLikeArc4AndTheModuleReadsIt) {
  const std::string out = dir_.Sub("lang/de-DE/lang_de-DE.xml");
  ASSERT_EQ(RunTool("'" + dir_.Sub("in.xml") + "' '" + out + "'"), 0);
  const std::string oracle = dir_.Sub("oracle.bin");
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys; from Cryptodome.Cipher import ARC4; "
      "open(sys.argv[2],'wb').write(ARC4.new(b'Quorn Barley Mudlark Pebble')"
      ".encrypt(open(sys.argv[1],'rb').read()))\" '" + dir_.Sub("in.xml") + "' '" + oracle + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string bytes = zr_test::Slurp(out);
  EXPECT_NE(bytes, kPack);
  EXPECT_EQ(bytes, zr_test::Slurp(oracle));
  EXPECT_EQ(langpack::PackBytes(kPack, out), bytes);

  Lang_Load(49016);
  ASSERT_NE(Lang_PackRoot, nullptr);
  CZR_WideString s;
  Lang_GetString(s, "Ostrand", 100);
  EXPECT_EQ(Std(s), "Hundert \xC3\xBC");
}

TEST_F(LangPackTool, MtsPacksStayPlainAndTheModuleReadsThem) {
  const std::string out = dir_.Sub("lang/de-DE/mts_lang_de-DE.xml");
  ASSERT_EQ(RunTool("'" + dir_.Sub("in.xml") + "' '" + out + "'"), 0);
  EXPECT_EQ(zr_test::Slurp(out), kPack);
  Lang_Load(49116);
  ASSERT_NE(Lang_PackRoot, nullptr);
  CZR_WideString s;
  Lang_GetString(s, "Tarvek_DLL", 12013);
  EXPECT_EQ(Std(s), "Fertig");
}

TEST(LangPackName, OnlyTheFileNameDecides) {
  const struct {
    const char* path;
    bool plain;
  } cases[] = {
      {"mts_lang_de-DE.xml", true},         {"lang/de-DE/mts_lang_de-DE.xml", true},
      {"C:\\x\\mts_lang_de-DE.xml", true},  {"lang_de-DE.xml", false},
      {"mts_dir/lang_de-DE.xml", false},    {"mts_dir\\lang_de-DE.xml", false},
      {"MTS_lang_de-DE.xml", false},        {"lang_mts_x.xml", true},
  };
  for (const auto& c : cases) EXPECT_EQ(langpack::IsPlainPackName(c.path), c.plain) << c.path;
}

TEST_F(LangPackTool, FailuresWriteNoPack) {
  zr_test::Spit(dir_.Sub("bad.xml"), "no markup at all");
  const std::string out = dir_.Sub("lang/de-DE/lang_de-DE.xml");
  EXPECT_EQ(RunTool("'" + dir_.Sub("bad.xml") + "' '" + out + "'"), 1);
  EXPECT_EQ(RunTool("'" + dir_.Sub("missing.xml") + "' '" + out + "'"), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(RunTool("'" + dir_.Sub("in.xml") + "' '" + dir_.Sub("no/such/dir/x.xml") + "'"), 1);
  EXPECT_EQ(RunTool("'" + dir_.Sub("in.xml") + "'"), 2);
  EXPECT_EQ(RunTool(""), 2);
}

}  // namespace
