// Netbios: adapters from the test setting and from the machine.
#include <nb30.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

// Returns the call's own result code; the length tells Netbios how much of the structure it may
// fill.
int Enumerate(LANA_ENUM* lanas) {
  NCB ncb{};
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = (UCHAR*)lanas;
  ncb.ncb_length = sizeof *lanas;
  return Netbios(&ncb);
}

// The address text of LANA `lana`, or "" when it does not answer.
std::string Status(UCHAR lana) {
  // The adapter is reset before its status is asked for. The result of the reset is not looked at,
  // because an adapter that does not answer shows up in the status call.
  NCB ncb{};
  ncb.ncb_command = NCBRESET;
  ncb.ncb_lana_num = lana;
  Netbios(&ncb);
  UCHAR buffer[600] = {};
  // The block is used for a second command, so it is cleared of whatever the reset left in it.
  memset(&ncb, 0, sizeof ncb);
  ncb.ncb_command = NCBASTAT;
  ncb.ncb_lana_num = lana;
  // A name starting with an asterisk asks for the local adapter's own status; its first six bytes
  // are the hardware address.
  memcpy(ncb.ncb_callname, "* ", 2);
  ncb.ncb_buffer = buffer;
  ncb.ncb_length = sizeof buffer;
  if (Netbios(&ncb) != NRC_GOODRET) return "";
  // Six pairs of digits, five colons and the terminator make 18 characters.
  char text[18];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", buffer[0], buffer[1], buffer[2],
           buffer[3], buffer[4], buffer[5]);
  return text;
}

TEST(Netbios, AdaptersFromTheSetting) {
  // An entry's position is its LANA number. The dash at 0 is counted but does not answer, 1 and 2
  // give their addresses in lower case with colons, and 3 lies past the end.
  setenv("ZR_NETBIOS_ADAPTERS", "-,02-00-5E-10-00-01,0a-0b-0c-0d-0e-0f", 1);
  LANA_ENUM lanas{};
  ASSERT_EQ(Enumerate(&lanas), NRC_GOODRET);
  ASSERT_EQ(lanas.length, 3);
  EXPECT_EQ(lanas.lana[2], 2);
  EXPECT_EQ(Status(0), "");
  EXPECT_EQ(Status(1), "02:00:5e:10:00:01");
  EXPECT_EQ(Status(2), "0a:0b:0c:0d:0e:0f");
  EXPECT_EQ(Status(3), "");
  setenv("ZR_NETBIOS_ADAPTERS", "", 1);
  ASSERT_EQ(Enumerate(&lanas), NRC_GOODRET);
  EXPECT_EQ(lanas.length, 0);
  unsetenv("ZR_NETBIOS_ADAPTERS");
}

TEST(Netbios, AdaptersOfTheMachineWithoutLoopback) {
  unsetenv("ZR_NETBIOS_ADAPTERS");
  LANA_ENUM lanas{};
  ASSERT_EQ(Enumerate(&lanas), NRC_GOODRET);
  // Every answer is the address of a non-loopback interface in /sys.
  std::set<std::string> known;
  FILE* list = popen("for f in /sys/class/net/*; do [ \"$(basename $f)\" = lo ] || cat $f/address; "
                     "done 2>/dev/null", "r");
  ASSERT_NE(list, nullptr);
  char line[64];
  while (fgets(line, sizeof line, list)) {
    // fgets keeps the line end, which would stop the address from matching the text Status builds.
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    known.insert(s);
  }
  pclose(list);
  for (int k = 0; k < lanas.length; ++k) {
    const std::string address = Status(lanas.lana[k]);
    EXPECT_TRUE(known.count(address)) << address;
    EXPECT_NE(address, "00:00:00:00:00:00");
  }
  // An interface may be missing from the enumeration, so the count is only bounded from above.
  EXPECT_LE(lanas.length, (int)known.size());
}

}  // namespace
