// What the JPEG 2000 tools say of a code-stream whose length indices (TLM,
// PLT segments) the engine refuses, which they read again in sequence.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zr_test {

// The one line of a reading again that succeeds.
constexpr char kTlmIgnored[] =
    "the TLM segments do not agree with the code-stream: they were ignored, and the "
    "code-stream read in sequence\n";
constexpr char kPltIgnored[] =
    "the PLT segments cannot place the code-stream's packets: they were ignored, and the "
    "code-stream read in sequence\n";

// Standard error of a reading again that fails too: the first reading's
// reason (holding `refusal`), the line saying the code-stream is read again
// without its `segments` ("TLM" or "PLT"), then the second reading's
// (holding `reason`); never that the segments were ignored.
inline void ExpectReadAgainAndFailed(const std::string& err, const std::string& refusal,
                                     const std::string& segments, const std::string& reason) {
  const size_t index = err.find(refusal);
  const size_t again = err.find("reading the code-stream again in sequence, without its " +
                                segments + " segments:\n");
  EXPECT_NE(index, std::string::npos) << err;
  EXPECT_NE(again, std::string::npos) << err;
  EXPECT_LT(index, again) << err;
  EXPECT_NE(err.find(reason, again), std::string::npos) << err;
  EXPECT_EQ(err.find("were ignored"), std::string::npos) << err;
}

}  // namespace zr_test
