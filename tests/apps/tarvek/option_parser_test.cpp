// Tarvek's command line: the parser's rules and the report options read
// from it.
#include "apps/tarvek/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Std(const CZR_WideString& s) { return s.ToUTF8().c_str(); }


void ParseInto(COptionParser& parser, int32_t& result, std::vector<std::u16string> args) {
  args.insert(args.begin(), u"Tarvek");
  std::vector<const char16_t*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  result = parser.Parse(static_cast<int>(argv.size()), argv.data());
}

// "name=v1,v2;name2=" for every name asked.
std::string Dump(const COptionParser& p, const std::vector<const char16_t*>& names) {
  std::string out;
  for (const char16_t* name : names) {
    if (!p.HasOption(name)) continue;
    out += Std(name) + "=";
    for (int i = 0;; ++i) {
      const CZR_WideString none = u"\x01";
      const CZR_WideString v = p.GetValueOr(name, i, none);
      if (v.Equal(u"\x01")) break;
      out += (i ? "," : "") + Std(v);
    }
    out += ";";
  }
  return out;
}

TEST(OptionParser, ParsesTheCommandLineRules) {
  const std::vector<const char16_t*> names = {u"file", u"A",  u"email",    u"product",
                                             u"os",   u"a",  u"ab",       u"x",
                                             u"filepath", u"notes.txt", u"tmpxnotes.txt"};
  const struct {
    std::vector<std::u16string> args;
    int32_t result;
    const char* dump;
  } cases[] = {
      {{}, 0, ""},
      {{u"-email", u"first", u"-email", u"second"}, 1, "email=first;"},
      {{u"/product", u"Viewer", u"-os"}, 2, "product=Viewer;os=;"},
      {{u"-product", u"-os", u"10"}, 2, "product=;os=10;"},
      {{u"x", u"y", u"-A", u"k=v", u"w"}, 2, "file=x,y,w;A=k=v;"},
      {{u"-A", u"k=v", u"j=u"}, 1, "A=k=v,j=u;"},
      {{u"-5"}, 1, "file=-5;"},
      {{u"-os", u"7", u"-5"}, 1, "os=7,-5;"},
      {{u"-e-mail", u"me"}, 1, "email=me;"},
      // An argument that starts with "/" and holds a further "/" is an
      // absolute path: a value, never an option.
      {{u"/a/b", u"v"}, 1, "file=/a/b,v;"},
      {{u"-filepath", u"/tmp/x/notes.txt"}, 1, "filepath=/tmp/x/notes.txt;"},
      {{u"/product", u"Viewer", u"-filepath", u"/tmp/x/notes.txt", u"/email", u"/a/"}, 3,
       "email=/a/;product=Viewer;filepath=/tmp/x/notes.txt;"},
      {{u"-filepath", u"//srv/x/notes.txt", u"-os", u"/"}, 2, "os=/;filepath=//srv/x/notes.txt;"},
      {{u"/tmp/x/notes.txt", u"-os", u"1"}, 2, "file=/tmp/x/notes.txt;os=1;"},
      {{u"-os", u"1", u"/tmp/x/notes.txt"}, 1, "os=1,/tmp/x/notes.txt;"},
      // "-filepath" last on the line: no value.
      {{u"-product", u"Viewer", u"-filepath"}, 2, "product=Viewer;filepath=;"},
      // A "/" without a further one still starts an option: "/notes.txt" is
      // the option "notes.txt", and the filepath option gets no value.
      {{u"-filepath", u"/notes.txt"}, 2, "filepath=;notes.txt=;"},
      // Slashes alone still end the command line.
      {{u"-filepath", u"/tmp/x/notes.txt", u"//", u"-os", u"1"}, -1,
       "filepath=/tmp/x/notes.txt;"},
      {{u"-filepath", u"///"}, -1, "filepath=;"},
      {{u"-email", u""}, 1, "email=;"},
      {{u"-x", u"1", u"--", u"-email", u"a"}, -1, "x=1;"},
      {{u"//"}, -1, ""},
      {{u"-"}, 1, "file=-;"},
      {{u"-os", u"1", u"loose"}, 1, "os=1,loose;"},
      // An empty value is dropped: a loose value after it becomes the
      // option's first; a later occurrence's value is dropped too, but loose
      // values after it still go to the option.
      {{u"-filepath", u"", u"/tmp/x/notes.txt"}, 1, "filepath=/tmp/x/notes.txt;"},
      {{u"-product", u"", u"Other"}, 1, "product=Other;"},
      {{u"-email", u"", u"-email", u"second", u"third"}, 1, "email=third;"},
  };
  for (const auto& c : cases) {
    COptionParser p;
    int32_t result = 0;
    ParseInto(p, result, c.args);
    EXPECT_EQ(result, c.result) << c.dump;
    EXPECT_EQ(Dump(p, names), c.dump);
  }
}

TEST(OptionParser, IsOption) {
  EXPECT_TRUE(COptionParser::IsOption(u"-a"));
  EXPECT_TRUE(COptionParser::IsOption(u"/a"));
  EXPECT_TRUE(COptionParser::IsOption(u"--"));
  EXPECT_FALSE(COptionParser::IsOption(u"-"));
  EXPECT_FALSE(COptionParser::IsOption(u"-5x"));
  EXPECT_FALSE(COptionParser::IsOption(u"a-"));
  EXPECT_FALSE(COptionParser::IsOption(u""));
  EXPECT_FALSE(COptionParser::IsOption(nullptr));
  // Absolute paths are values; option names and slashes alone are not.
  EXPECT_TRUE(COptionParser::IsOption(u"/product"));
  EXPECT_TRUE(COptionParser::IsOption(u"//"));
  EXPECT_TRUE(COptionParser::IsOption(u"///"));
  EXPECT_TRUE(COptionParser::IsOption(u"-a/b"));
  EXPECT_TRUE(COptionParser::IsOption(u"/a\\b"));
  EXPECT_FALSE(COptionParser::IsOption(u"/tmp/x/notes.txt"));
  EXPECT_FALSE(COptionParser::IsOption(u"/a/"));
  EXPECT_FALSE(COptionParser::IsOption(u"//x"));
  EXPECT_FALSE(COptionParser::IsOption(u"/5/x"));
}

TEST(OptionParser, GetValueThrowsAndGetValueOrFallsBack) {
  COptionParser p;
  int32_t result = 0;
  ParseInto(p, result, {u"-os", u"10", u"-email"});
  EXPECT_EQ(Std(p.GetValue(u"os", 0)), "10");
  EXPECT_THROW(p.GetValue(u"os", 1), int);
  EXPECT_THROW(p.GetValue(u"os", -1), int);
  EXPECT_THROW(p.GetValue(u"email", 0), int);
  EXPECT_THROW(p.GetValue(u"OS", 0), int);  // names are case-sensitive
  EXPECT_EQ(Std(p.GetValueOr(u"missing", 0, u"dflt")), "dflt");
  // A new parse starts from an empty map.
  ParseInto(p, result, {u"-x"});
  EXPECT_FALSE(p.HasOption(u"os"));
}

TEST(OptionParser, ReadsTheReportOptions) {
  const struct {
    std::vector<std::u16string> args;
    int32_t sendcrashfile;
  } flags[] = {
      {{u"-sendcrashfile", u"1"}, 1}, {{u"-sendcrashfile", u"3x"}, 1},
      {{u"-sendcrashfile", u"0"}, 0}, {{u"-sendcrashfile"}, 0},
      {{u"-sendcrashfile", u" 12"}, 1}, {{u"-sendcrashfile", u"x3"}, 0},
      {{u"-sendcrashfile", u"-5"}, 0}, {{u"-sendcrashfile", u"/tmp/1"}, 0}, {{}, 0},
  };
  for (const auto& f : flags) {
    COptionParser p;
    int32_t result = 0;
    ParseInto(p, result, f.args);
    TarvekOptionsRecord o;
    ReadTarvekOptions(p, o);
    EXPECT_EQ(o.sendcrashfile, f.sendcrashfile) << (f.args.size() > 1 ? Std(f.args[1].c_str()) : "");
  }
  // The string options as read, in the record's order.
  const auto strings = [](const TarvekOptionsRecord& o) {
    std::vector<std::string> out;
    for (const CZR_WideString* v : {&o.email, &o.comment, &o.filepath, &o.product, &o.language,
                                    &o.version, &o.edition, &o.os, &o.reg})
      out.push_back(Std(*v));
    return out;
  };
  COptionParser p;
  int32_t result = 0;
  ParseInto(p, result,
            {u"-email", u"a@b", u"-comment", u"c d", u"-filepath", u"C:\\x\\y.txt", u"-product",
             u"Viewer", u"-language", u"de", u"-version", u"7", u"-edition", u"Pro", u"-os",
             u"Linux", u"-register", u"Viewer\\7", u"-other", u"z"});
  TarvekOptionsRecord o;
  o.os = u"kept when absent";
  ReadTarvekOptions(p, o);
  EXPECT_EQ(strings(o), (std::vector<std::string>{"a@b", "c d", "C:\\x\\y.txt", "Viewer", "de",
                                                  "7", "Pro", "Linux", "Viewer\\7"}));
  // Every option may be given an absolute path.
  ParseInto(p, result,
            {u"-email", u"/e/m", u"-comment", u"/c/", u"-filepath", u"/tmp/x/notes.txt",
             u"/product", u"/p/q", u"-language", u"/l/l", u"-version", u"/v/v", u"-edition",
             u"/e/e", u"-os", u"/o/o", u"-register", u"/r/r", u"-sendcrashfile", u"/1/"});
  EXPECT_EQ(result, 10);
  TarvekOptionsRecord paths;
  ReadTarvekOptions(p, paths);
  EXPECT_EQ(strings(paths), (std::vector<std::string>{"/e/m", "/c/", "/tmp/x/notes.txt", "/p/q",
                                                      "/l/l", "/v/v", "/e/e", "/o/o", "/r/r"}));
  EXPECT_EQ(paths.sendcrashfile, 0);
  TarvekOptionsRecord kept;
  kept.os = u"kept";
  COptionParser empty;
  ParseInto(empty, result, {u"loose"});
  ReadTarvekOptions(empty, kept);
  EXPECT_EQ(Std(kept.os), "kept");
}

}  // namespace
