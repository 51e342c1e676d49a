// The pack tool: its enciphered output equals PyCryptodome's ARC4 under the
// 27-character key, "mts_" packs stay plain, and the language module reads
// both back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "desktop/ui/lang_module.h"
#include "tools/langpack/langpack.h"
#include "zr_temp_dir.h"
#include "zr_tool_output.h"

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

// Inputs that cannot be read and outputs that cannot be written: status 1
// and a line that names the file and why; no pack, and an output that is a
// folder stays as it was. A pack replaces its output only once it is
// whole: what stood there (a regular file of old bytes with a second name,
// or a symbolic link to one) stays as it was when the input is refused or
// the write fails (here cut short by a file-size limit), and no unfinished
// file is left in the folder; a success puts the new pack in its place
// (the link stays a link, its target takes the bytes; the other name keeps
// the old bytes; the mode stays; a pack with an ACL entry and an extended
// attribute keeps them, its owner, group and mode exactly). A symbolic link
// to /dev/full and a FIFO whose reader goes away are written in place and
// stay, as does /dev/full. /dev/stdout appended to by the shell (>>) is the
// tool's own descriptor: the pack follows what stood in the file. The
// file-size limit (SIGXFSZ at its default) is a failed write, "File too
// large". In place, in a folder that takes no new file and gives none up
// (closed/), a write that fails once the old pack was cut (a file-size
// limit, a full file system) and SIGTERM leave it there empty, under both
// its names. With any one of its allocations refused, the tool fails with
// status 1 and "out of memory", leaving the old pack (with its rights, for
// one that has an ACL and an attribute to keep) and nothing else, or
// writes the right bytes.
TEST_F(LangPackTool, WhatStandsAtTheOutput) {
  zr_test::Spit(dir_.Sub("bad.xml"), "no markup at all");
  // A pack of more than a page, so that a write into the FIFO waits.
  std::string big = kPack;
  big.replace(big.find("Fertig"), 6, std::string(20000, 'x'));
  zr_test::Spit(dir_.Sub("big.xml"), big);
  std::filesystem::create_directories(dir_.Sub("folder.xml"));
  std::filesystem::create_directories(dir_.Sub("out-folder"));
  std::filesystem::create_symlink("/dev/full", dir_.Sub("full.xml"));
  const std::string out = dir_.Sub("lang/de-DE/lang_de-DE.xml");
  const std::string pack = langpack::PackBytes(kPack, out);
  using zr_test::Before;
  enum How { kPlain, kIntoFifo, kSizeLimit, kAppended, kMemory, kNoSpace, kTerminated };
  const struct {
    std::string in, out;
    std::string message;  // standard error, "" for the wrong command lines
    int status;
    How how = kPlain;
    char kind = 0;  // what `out` is afterwards (zr_test::PathKind)
    Before before = Before::kNothing;  // what stands at `out` before the run
    bool closed = false;  // `out` is in closed/, which takes no new file and gives none up
  } cases[] = {
      {dir_.Sub("bad.xml"), out,
       "langpack: " + dir_.Sub("bad.xml") + " is not well-formed XML: syntax error at line 1, "
       "column 1\n", 1},
      {dir_.Sub("missing.xml"), out,
       "langpack: cannot read " + dir_.Sub("missing.xml") + ": No such file or directory\n", 1},
      {dir_.Sub("folder.xml"), out,
       "langpack: cannot read " + dir_.Sub("folder.xml") + ": Is a directory\n", 1},
      {dir_.Sub("in.xml/x.xml"), out,
       "langpack: cannot read " + dir_.Sub("in.xml/x.xml") + ": Not a directory\n", 1},
      {dir_.Sub("in.xml"), dir_.Sub("no/such/dir/x.xml"),
       "langpack: cannot write " + dir_.Sub("no/such/dir/x.xml") + ": No such file or directory\n",
       1},
      {dir_.Sub("in.xml"), dir_.Sub("out-folder"),
       "langpack: cannot write " + dir_.Sub("out-folder") + ": Is a directory\n", 1},
      {dir_.Sub("in.xml"), dir_.Sub("full.xml"),
       "langpack: cannot write " + dir_.Sub("full.xml") + ": No space left on device\n", 1,
       kPlain, 'l'},
      {dir_.Sub("big.xml"), dir_.Sub("fifo.xml"),
       "langpack: cannot write " + dir_.Sub("fifo.xml") + ": Broken pipe\n", 1, kIntoFifo, 'p'},
      {dir_.Sub("big.xml"), dir_.Sub("cut.xml"),
       "langpack: cannot write " + dir_.Sub("cut.xml") + ": File too large\n", 1, kSizeLimit, 0},
      {dir_.Sub("big.xml"), dir_.Sub("cut-old.xml"),
       "langpack: cannot write " + dir_.Sub("cut-old.xml") + ": File too large\n", 1, kSizeLimit,
       'f', Before::kFile},
      {dir_.Sub("big.xml"), dir_.Sub("cut-link.xml"),
       "langpack: cannot write " + dir_.Sub("cut-link.xml") + ": File too large\n", 1,
       kSizeLimit, 'l', Before::kLink},
      {dir_.Sub("bad.xml"), dir_.Sub("bad-old.xml"),
       "langpack: " + dir_.Sub("bad.xml") + " is not well-formed XML: syntax error at line 1, "
       "column 1\n", 1, kPlain, 'f', Before::kFile},
      {dir_.Sub("in.xml"), dir_.Sub("lang/de-DE/old/lang_de-DE.xml"), "", 0, kPlain, 'f',
       Before::kFile},
      {dir_.Sub("in.xml"), dir_.Sub("lang/de-DE/link/lang_de-DE.xml"), "", 0, kPlain, 'l',
       Before::kLink},
      {dir_.Sub("in.xml"), dir_.Sub("lang/de-DE/old/rights.xml"), "", 0, kPlain, 'f',
       Before::kRights},
      {dir_.Sub("bad.xml"), dir_.Sub("lang/de-DE/old/bad-rights.xml"),
       "langpack: " + dir_.Sub("bad.xml") + " is not well-formed XML: syntax error at line 1, "
       "column 1\n", 1, kPlain, 'f', Before::kRights},
      {dir_.Sub("in.xml"), "/dev/stdout", "", 0, kAppended, 'l'},
      {dir_.Sub("in.xml"), dir_.Sub("lang/de-DE/old/memory.xml"), "", 1, kMemory, 'f',
       Before::kFile},
      {dir_.Sub("in.xml"), dir_.Sub("lang/de-DE/old/memory-rights.xml"), "", 1, kMemory, 'f',
       Before::kRights},
      {dir_.Sub("big.xml"), dir_.Sub("closed/cut.xml"),
       "langpack: cannot write " + dir_.Sub("closed/cut.xml") + ": File too large\n", 1,
       kSizeLimit, 'f', Before::kFile, true},
      {dir_.Sub("big.xml"), dir_.Sub("closed/full.xml"),
       "langpack: cannot write " + dir_.Sub("closed/full.xml") + ": No space left on device\n", 1,
       kNoSpace, 'f', Before::kFile, true},
      {dir_.Sub("big.xml"), dir_.Sub("closed/term.xml"), "", 128 + SIGTERM, kTerminated, 'f',
       Before::kFile, true},
      {dir_.Sub("in.xml"), "", "", 2},
      {"", "", "", 2},
  };
  std::filesystem::create_directories(dir_.Sub("lang/de-DE/old"));
  std::filesystem::create_directories(dir_.Sub("lang/de-DE/link"));
  zr_test::ClosedFolder closed(dir_.Sub("closed"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    ASSERT_EQ(zr_test::MakeBefore(c.out, c.before), "");
    if (c.closed && !closed.Close()) {
      // Nothing here can refuse this user a new file.
      std::cout << "[ SKIPPED  ] the row of " << c.out << ": " << closed.why() << std::endl;
      continue;
    }
    std::string args;
    for (const std::string* a : {&c.in, &c.out})
      if (!a->empty()) args += " '" + *a + "'";
    const std::string command = kTool + args + " 2>'" + dir_.Sub("err.txt") + "'";
    std::string why;
    int status = -1;
    if (c.how == kIntoFifo) {
      status = zr_test::RunIntoFifo(command, c.out);
    } else if (c.how == kSizeLimit) {
      status = zr_test::RunWithFileSizeLimit(command, 4096);
    } else if (c.how == kAppended) {
      const std::string log = dir_.Sub("log.txt");
      zr_test::Spit(log, zr_test::OldOutput());
      status = zr_test::ExitStatus(
          std::system(("{ echo HEADER; " + command + "; echo TRAILER; } >>'" + log + "'").c_str()));
      EXPECT_EQ(zr_test::Slurp(log), zr_test::OldOutput() + "HEADER\n" +
                                         langpack::PackBytes(kPack, c.out) + "TRAILER\n");
    } else if (c.how == kMemory) {
      long runs = 0;
      why = zr_test::RefuseEachAllocation(
          command, dir_.Sub("report.txt"),
          [&](int st, long) {
            return zr_test::AfterRefusal(st, c.out, c.before, pack, dir_.Sub("err.txt"),
                                         "langpack: out of memory\n");
          },
          &runs);
      status = why.empty() ? 1 : -1;
      EXPECT_GT(runs, 10) << "allocations of a pack";
    } else if (c.how == kNoSpace) {
      status = zr_test::ExitStatus(
          std::system((zr_test::UnderFaults("ZR_NO_SPACE_AFTER=4096") + command).c_str()));
    } else if (c.how == kTerminated) {
      status = zr_test::SignalInTheMiddle(
          command, 2, SIGTERM, false,
          [&] {
            const std::string part = zr_test::Slurp(c.out);
            const std::string whole = langpack::PackBytes(big, c.out);
            return !part.empty() && whole.compare(0, part.size(), part) == 0
                       ? std::string()
                       : "the pack in place does not hold its first part";
          },
          &why);
    } else {
      status = zr_test::ExitStatus(std::system(command.c_str()));
    }
    EXPECT_EQ(why, "");
    EXPECT_EQ(status, c.status);
    if (c.status != 2 && c.how != kMemory) {
      EXPECT_EQ(zr_test::Slurp(dir_.Sub("err.txt")), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    if (c.how != kPlain || c.kind != 0) {
      EXPECT_EQ(zr_test::PathKind(c.out), c.kind);
    }
    if (c.closed) {
      EXPECT_TRUE(closed.Open()) << closed.why();
      EXPECT_EQ(zr_test::CheckEmptied(c.out), "");
      EXPECT_EQ(zr_test::CheckEmptied(c.out + ".also"), "");
    } else if (c.before != Before::kNothing) {
      EXPECT_EQ(zr_test::CheckAfter(c.out, c.before, c.status == 0 ? &pack : nullptr), "");
    }
    for (const char* folder : {"", "lang/de-DE/old", "lang/de-DE/link", "closed"}) {
      EXPECT_EQ(zr_test::HiddenFiles(dir_.Sub(folder)), std::vector<std::string>()) << folder;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("out-folder")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("folder.xml")));
  EXPECT_EQ(zr_test::PathKind("/dev/full"), 'c');
}

// On a file system that fills up while the pack is written, the old pack
// stays whole and nothing else is left there.
TEST_F(LangPackTool, AFullFileSystemLeavesTheOldPack) {
  zr_test::SmallTmpfs fs(dir_.Sub("fs"), 8);
  if (!fs.mounted()) GTEST_SKIP() << fs.why();
  std::string big = kPack;
  big.replace(big.find("Fertig"), 6, std::string(20000, 'x'));
  zr_test::Spit(dir_.Sub("big.xml"), big);
  const std::string out = dir_.Sub("fs/lang_de-DE.xml");
  zr_test::Spit(out, zr_test::OldOutput());
  const std::string command =
      kTool + " '" + dir_.Sub("big.xml") + "' '" + out + "' 2>'" + dir_.Sub("err.txt") + "'";
  EXPECT_EQ(zr_test::ExitStatus(std::system(command.c_str())), 1);
  EXPECT_EQ(zr_test::Slurp(dir_.Sub("err.txt")),
            "langpack: cannot write " + out + ": No space left on device\n");
  EXPECT_EQ(zr_test::Slurp(out), zr_test::OldOutput());
  EXPECT_EQ(zr_test::HiddenFiles(dir_.Sub("fs")), std::vector<std::string>());
}

// What is not one well-formed XML document in UTF-8 is refused (status 1, a
// line saying why, no pack), though the language module's reader would take
// most of it; xmllint (libxml2-utils) is the judge of well-formedness. So is
// well-formed XML that the reader reads otherwise: a document type
// declaration wherever it stands (the reader takes it for the start of a
// comment and goes on after the next "-->", maybe inside the root), and
// elements or attributes the reader leaves out or names otherwise.
TEST_F(LangPackTool, RefusesWhatIsNotWellFormedXml) {
  std::string deep;  // 1100 elements, each inside the one before
  for (size_t i = 0; i < 1100; ++i) deep.insert(3 * i, "<a></a>");
  const struct {
    const char* name;
    std::string xml;
    bool well_formed;  // xmllint's verdict
    const char* why;   // the tool's reason after "langpack: IN "
  } cases[] = {
      {"element closed by another's end tag", "<a><b></a>", false,
       "is not well-formed XML: mismatched tag"},
      {"start tag cut", "<a", false, "is not well-formed XML: unclosed token"},
      {"element never closed", "<Pack><Item id=\"1\" text=\"x\"/>", false,
       "is not well-formed XML: no element found"},
      {"end tag of another name", "<a></b>", false, "is not well-formed XML: mismatched tag"},
      {"unquoted attribute value", "<a id=1/>", false, "is not well-formed XML: not well-formed"},
      {"attribute given twice", "<a id=\"1\" id=\"2\"/>", false,
       "is not well-formed XML: duplicate attribute"},
      {"undefined entity", "<a>&nbsp;</a>", false, "is not well-formed XML: undefined entity"},
      {"two root elements", "<a/><b/>", false,
       "is not well-formed XML: junk after document element"},
      {"end tag alone", "</a>", false, "is not well-formed XML: not well-formed"},
      {"empty", "", false, "is not well-formed XML: no element found"},
      {"bytes that are no UTF-8", "<a text=\"\xff\"/>", false,
       "is not well-formed XML: not well-formed"},
      {"two hyphens in a comment", "<a><!-- x -- y --></a>", false,
       "is not well-formed XML: not well-formed"},
      {"document type declaration", "<!DOCTYPE Pack><Pack/>", true,
       "has a document type declaration, which the language module cannot read past"},
      {"document type declaration, then a comment inside the root",
       "<!DOCTYPE Pack>\n<Pack>\n <!-- texts -->\n <Ostrand><Strings><Item id=\"1\" "
       "text=\"x\"/></Strings></Ostrand>\n</Pack>\n",
       true, "has a document type declaration, which the language module cannot read past"},
      {"document type declaration after a comment and a processing instruction",
       "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>\n<!DOCTYPE Pack [<!ENTITY e \"x\">]>"
       "<Pack a=\"&e;\"><!-- --></Pack>",
       true, "has a document type declaration, which the language module cannot read past"},
      {"document type declaration in lower case", "<!doctype Pack><Pack/>", false,
       "is not well-formed XML: "},
      {"white space before the XML declaration", " <?xml version=\"1.0\"?><Pack/>", false,
       "is not well-formed XML: XML or text declaration not at start of entity"},
      {"an attribute the reader folds into another",
       "<Pack xmlns:p=\"urn:x\"><Item p:id=\"1\" id=\"2\"/></Pack>", true,
       "the language module's reader reads the attributes of the element <Item> at line 1, "
       "column 23 otherwise"},
      {"a tag of two colons", "<Pack><a:b:c/></Pack>", true,
       "the language module's reader reads the element <a:b:c> at line 1, column 7 as <b:c>"},
      {"elements deeper than the reader goes", deep, true,
       "the language module's reader does not read the element <a> at line 1, column 3073"},
      {"processing instructions, comments, CDATA and white space around and inside",
       "\n<!-- a -->\n<?pi x?>\n<Pack >\n <?pi y?><!----><Item id = '1' text=\"a\tb\r\nc&#10;d\"/>"
       "<![CDATA[<x/>-->]]>\n</Pack >\n<!-- z -->\n",
       true, nullptr},
      {"the pack", kPack, true, nullptr},
      {"comment, reference and CDATA",
       "<?xml version=\"1.0\"?><!-- c --><a x='1'>t&amp;&#65;<![CDATA[<b>]]></a>\n", true,
       nullptr},
  };
  const std::string in = dir_.Sub("case.xml"), out = dir_.Sub("lang/de-DE/lang_de-DE.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zr_test::Spit(in, c.xml);
    std::filesystem::remove(out);
    const int xmllint =
        std::system(("xmllint --huge --noout '" + in + "' >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(xmllint)) << "needs xmllint (libxml2-utils)";
    EXPECT_EQ(WEXITSTATUS(xmllint) == 0, c.well_formed) << "xmllint's verdict";
    const std::string err = dir_.Sub("err.txt");
    const int status =
        std::system((kTool + " '" + in + "' '" + out + "' 2>'" + err + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.why ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(out), c.why == nullptr);
    if (c.why) {
      EXPECT_EQ(zr_test::Slurp(err).rfind("langpack: " + in + " " + c.why, 0), 0u)
          << zr_test::Slurp(err);
    }
  }
}

}  // namespace
