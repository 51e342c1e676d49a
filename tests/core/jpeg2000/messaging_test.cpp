#include "core/jpeg2000/common/rvu_messaging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace rvu_core;
using namespace rv_core_local;

namespace {

// Records every call it receives as one line of an event log.
class recording_handler : public rvu_message {
 public:
  std::vector<std::string> events;
  void add_text(const char* text) override {
    events.push_back(std::string("text:") + text);
  }
  void add_text(const char16_t* text) override {
    std::string s = "wide:";
    for (; *text != 0; text++) s += static_cast<char>(*text);
    events.push_back(s);
  }
  void deliver(bool complete) override {
    events.push_back(complete ? "deliver:true" : "deliver:false");
  }
  void begin_message() override { events.push_back("begin"); }
};

// The message family's destructors may throw, so the handlers live outside
// the fixture (a member would make the fixture's destructor throwing too).
recording_handler warnings, errors;

// Installs the recording handlers for the life of a test.
class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_warn = rvu_customize_warnings(&warnings);
    old_err = rvu_customize_errors(&errors);
    warnings.events.clear();
    errors.events.clear();
  }
  void TearDown() override {
    rvu_customize_warnings(old_warn);
    rvu_customize_errors(old_err);
  }
  rvu_message* old_warn = nullptr;
  rvu_message* old_err = nullptr;
};

using V = std::vector<std::string>;

struct message_case {
  const char* name;
  std::function<void(rvu_message&)> compose;
  V expected_pieces;  // between "begin"/lead-in and the final deliver
};

const message_case kCases[] = {
    {"pieces in order", [](rvu_message& m) { m << "a" << " b" << "\n"; },
     {"text:a", "text: b", "text:\n"}},
    {"int decimal", [](rvu_message& m) { m << 255 << -1; },
     {"text:255", "text:-1"}},
    {"int hex",
     [](rvu_message& m) {
       m.hex_numbers = true;
       m << 255 << -1;
       m.hex_numbers = false;
       m << 16;
     },
     {"text:ff", "text:ffffffff", "text:16"}},
    {"unsigned", [](rvu_message& m) { m << 4294967295u << 0u; },
     {"text:4294967295", "text:0"}},
    {"unsigned hex",
     [](rvu_message& m) {
       m.hex_numbers = true;
       m << 0xFF51u;
     },
     {"text:ff51"}},
    {"float", [](rvu_message& m) { m << 1.5f << -0.25f; },
     {"text:1.500000", "text:-0.250000"}},
    {"placeholder passes unchanged",
     [](rvu_message& m) { m << "<#>" << "<#> " << "x<#>"; },
     {"text:<#>", "text:<#> ", "text:x<#>"}},
    {"wide text", [](rvu_message& m) { m << u"w"; }, {"wide:w"}},
    {"explicit deliver reaches handler as false",
     [](rvu_message& m) {
       m << "x";
       m.deliver(true);
     },
     {"text:x", "deliver:false"}},
};

V framed(const char* lead_in, const V& pieces) {
  V out{"begin"};
  if (*lead_in) out.push_back(std::string("text:") + lead_in);
  out.insert(out.end(), pieces.begin(), pieces.end());
  out.push_back("deliver:true");
  return out;
}

TEST_F(MessagingTest, WarningCasesReachHandlerInOrder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    warnings.events.clear();
    {
      rvu_warning w(RVU_CORE_WARNING);
      c.compose(w);
    }
    EXPECT_EQ(warnings.events, framed(RVU_CORE_WARNING, c.expected_pieces));
    EXPECT_TRUE(errors.events.empty());
  }
}

TEST_F(MessagingTest, ErrorCasesReachHandlerThenThrowOne) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    errors.events.clear();
    int caught = 0;
    try {
      rvu_error e(RVU_CORE_ERROR);
      c.compose(e);
    } catch (int code) {
      caught = code;
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(errors.events, framed(RVU_CORE_ERROR, c.expected_pieces));
    EXPECT_TRUE(warnings.events.empty());
  }
}

TEST_F(MessagingTest, EmptyLeadInAddsNoPiece) {
  EXPECT_THROW({ rvu_error e(""); }, int);
  EXPECT_EQ(errors.events, (V{"begin", "deliver:true"}));
}

// A reporting function deep in a call chain: the error travels through
// every frame to the catch point.
int nested_report(int depth) {
  if (depth == 0) {
    rvu_error e(RVU_CORE_ERROR);
    e << "depth reached";
  }
  return depth > 0 ? nested_report(depth - 1) + 1 : 0;
}

TEST(MessagingNoHandler, ErrorWithoutHandlerStillThrowsOne) {
  ASSERT_EQ(rv_error_handler, nullptr);
  int caught = 0;
  try {
    nested_report(5);
  } catch (int code) {
    caught = code;
  }
  EXPECT_EQ(caught, 1);
  // A bare error with nothing in it throws too.
  EXPECT_THROW({ rvu_error e; }, int);
  // A warning has no effect at all.
  EXPECT_NO_THROW({
    rvu_warning w(RVU_CORE_WARNING);
    w << "x" << 3;
  });
}

// An error reported from a destructor that runs while another exception
// unwinds must not throw a second exception (that would end the process).
struct reports_in_destructor {
  ~reports_in_destructor() noexcept(false) {
    rvu_error e(RVU_CORE_ERROR);
    e << "cleanup failed";
  }
};

TEST_F(MessagingTest, ErrorDuringUnwindingDoesNotThrowAgain) {
  int caught = 0;
  try {
    reports_in_destructor guard;
    throw int(7);
  } catch (int code) {
    caught = code;
  }
  EXPECT_EQ(caught, 7);
  EXPECT_EQ(errors.events.back(), "deliver:true");
  // Outside unwinding the same destructor does throw.
  EXPECT_THROW({ reports_in_destructor guard; }, int);
}

TEST(MessagingCodes, RaiseCodeAndConvertBack) {
  EXPECT_EQ(RVU_MEMORY_EXCEPTION, 0x7276754D);
  EXPECT_THROW(rv_raise_code(RVU_MEMORY_EXCEPTION), std::bad_alloc);
  try {
    rv_raise_code(RVU_MEMORY_EXCEPTION);
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  struct conv_case {
    std::function<void()> thrower;
    int code;
  } cases[] = {
      {[] { rv_raise_code(1); }, 1},
      {[] { rv_raise_code(0xFF90); }, 0xFF90},
      {[] { rv_raise_code(RVU_MEMORY_EXCEPTION); }, RVU_MEMORY_EXCEPTION},
      {[] { throw std::bad_alloc(); }, RVU_MEMORY_EXCEPTION},
      {[] { rvu_error e(RVU_CORE_ERROR); }, 1},
  };
  for (const auto& c : cases) {
    int code = 0;
    try {
      c.thrower();
    } catch (...) {
      code = rv_current_exception_code();
    }
    EXPECT_EQ(code, c.code);
  }
}

TEST(MessagingCodes, TerminatorThrowsIntegerOne) {
  try {
    rv_terminator.abort_operation();
  } catch (int code) {
    EXPECT_EQ(code, 1);
    return;
  }
  FAIL();
}

// The storage block list gives back every block it holds (a leak would
// show under the sanitizer), and can be filled again afterwards; the
// process's own list holds nothing.
TEST(MessagingBlockList, ReleasesEveryBlock) {
  EXPECT_EQ(rv_core_local::rv_block_list.count(), 0);
  rv_core_local::rv_storage_block_list list;
  std::vector<unsigned char*> blocks;
  for (size_t bytes : {size_t(1), size_t(64), size_t(127044)}) {
    unsigned char* b = static_cast<unsigned char*>(list.add_block(bytes));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    for (size_t i = 0; i < bytes; i++) b[i] = static_cast<unsigned char>(i);
    blocks.push_back(b);
  }
  EXPECT_EQ(list.count(), 3);
  list.release();
  EXPECT_EQ(list.count(), 0);
  list.add_block(10);
  EXPECT_EQ(list.count(), 1);
  // The rest goes when the list does.
}

}  // namespace
