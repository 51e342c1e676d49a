// Tests of a machine that lacks a library the system loads on first use.
// The test program is linked with zr_refuse_dlopen.cpp; a test's body runs
// in a child process of the program, started with ZR_REFUSE_DLOPEN naming
// the libraries to refuse, so that every library is first asked for there:
//
//   TEST(WithoutCairo, FillsFail) {
//     ZR_RUN_REFUSING("libcairo.so.2", {{"libcairo.so.2 could not be loaded", 1}});
//     ... the body, run in the child ...
//   }
//
// The test passes when the child's body passed, its standard error held
// each text as often as given, and no sanitizer reported anything.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zr_temp_dir.h"

extern char** environ;

namespace zr_test {

struct StderrCount {
  std::string text;
  int count;  // how often it must appear on standard error
};

inline int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// True in the child (the body is to run); in the test program itself runs
// the calling test in a child refusing `libraries`, checks it and returns
// false.
inline bool RunsRefusing(const std::string& libraries, const std::vector<StderrCount>& expected) {
  if (getenv("ZR_REFUSE_DLOPEN")) return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return false;
  }
  TempDir dir;
  const std::string out = dir.Sub("stdout"), err = dir.Sub("stderr");
  // The child's environment: ours, with the refusal and without a report
  // file of the parent's run.
  std::vector<std::string> env{"ZR_REFUSE_DLOPEN=" + libraries};
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "ZR_REFUSE_DLOPEN=", 17) != 0 && strncmp(*e, "GTEST_OUTPUT=", 13) != 0)
      env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << self << ": " << strerror(spawned);
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string output = Slurp(out), errors = Slurp(err);
  const std::string shown = "\n--- the child's output ---\n" + output +
                            "\n--- its standard error ---\n" + errors;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "refusing " << libraries << ", status " << status << shown;
  // The filter matched the one test, which ran to its end.
  EXPECT_EQ(CountOf(output, "[  PASSED  ] 1 test."), 1) << shown;
  for (const StderrCount& e : expected)
    EXPECT_EQ(CountOf(errors, e.text), e.count) << '"' << e.text << '"' << shown;
  for (const char* report : {"Sanitizer", "runtime error:"})
    EXPECT_EQ(CountOf(errors, report), 0) << shown;
  return false;
}

}  // namespace zr_test

// Runs the rest of the calling test's body in a child refusing the
// libraries (a comma-separated list for ZR_REFUSE_DLOPEN), then checks the
// child as RunsRefusing says.
#define ZR_RUN_REFUSING(libraries, ...) \
  if (!::zr_test::RunsRefusing(libraries, __VA_ARGS__)) return
