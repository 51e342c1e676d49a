// CMap: the text hash, 17 buckets, and the visiting order (buckets in
// ascending order, the most recently inserted key of a bucket first).
#include <afxtempl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef CMap<CString, LPCWSTR, int, int> CTextMap;

TEST(CMap, TextHashAndBuckets) {
  // Worked out by hand: every unit of names up to 9 units, every second
  // unit of 10 to 19.
  auto fnv = [](const std::u16string& s) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < s.size(); i += s.size() / 10 + 1) h = (h * 16777619u) ^ s[i];
    return h;
  };
  for (const char16_t* name : {u"", u"a", u"CRASH.DMP", u"CRASHLOG.TXT", u"Viewer.REG",
                               u"abcdefghijklmnopqrstuvwxyz"})
    EXPECT_EQ(HashKey(name), fnv(name));
  EXPECT_EQ(HashKey(u"CRASH.DMP") % 17, 2u);
  EXPECT_EQ(HashKey(u"CRASHLOG.TXT") % 17, 8u);
  // Units past the step are skipped: names differing only there collide.
  EXPECT_EQ(HashKey(u"0123456789A"), HashKey(u"0x2x4x6x8xA"));
}

TEST(CMap, VisitsBucketsInOrderNewestFirst) {
  CTextMap map;
  EXPECT_EQ(map.GetHashTableSize(), 17u);
  EXPECT_EQ(map.GetStartPosition(), nullptr);
  // Names of one bucket, found by their hash.
  std::vector<std::u16string> same;
  for (int i = 0; same.size() < 2; ++i) {
    std::u16string name = u"k" + std::u16string(1, char16_t(u'a' + i));
    if (HashKey(name.c_str()) % 17 == HashKey(u"CRASH.DMP") % 17) same.push_back(name);
  }
  map.SetAt(u"CRASHLOG.TXT", 1);
  map.SetAt(u"CRASH.DMP", 2);
  map.SetAt(same[0].c_str(), 3);
  map.SetAt(same[1].c_str(), 4);
  map.SetAt(u"CRASH.DMP", 5);  // kept in place, value replaced
  EXPECT_EQ(map.GetCount(), 4);
  std::vector<std::u16string> order;
  std::vector<int> values;
  for (POSITION p = map.GetStartPosition(); p;) {
    CString key;
    int value = 0;
    map.GetNextAssoc(p, key, value);
    order.push_back(key.str());
    values.push_back(value);
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{same[1], same[0], u"CRASH.DMP", u"CRASHLOG.TXT"}));
  EXPECT_EQ(values, (std::vector<int>{4, 3, 5, 1}));
  int v = 0;
  EXPECT_TRUE(map.Lookup(u"CRASH.DMP", v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(map.RemoveKey(u"CRASH.DMP"));
  EXPECT_FALSE(map.Lookup(u"CRASH.DMP", v));
  EXPECT_FALSE(map.RemoveKey(u"CRASH.DMP"));
  map.RemoveAll();
  EXPECT_TRUE(map.IsEmpty());
}

}  // namespace
