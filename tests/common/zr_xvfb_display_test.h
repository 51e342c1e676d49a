// A test fixture whose tests show the platform's windows on an X server of
// their own: a 1024 x 768 Xvfb screen (the platform's screen size), set as
// DISPLAY with the headless mode off, and the platform's connection closed
// before the server stops.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "zr_xvfb.h"

namespace zr_test {

class XvfbDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = x.Start(1024, 768);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ZR_HEADLESS", "0", 1);
  }
  void TearDown() override {
    ZRPlatform_CloseDisplay();
    x.Stop();
  }

  Xvfb x;
  std::string display;
};

}  // namespace zr_test
