// Runs a piece of a test in a newly started copy of the test binary, for behaviour that depends on
// process-wide state filled once per process (the switch table read from the properties).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace vmxtest {

// Empty when this process can start a new copy of its own binary; otherwise why not (an AArch64
// test under qemu-user, with no binfmt_misc entry handing such programs to qemu).
const std::string& WhyNoFreshProcess();

}  // namespace vmxtest

// GoogleTest's threadsafe death-test style re-executes the binary and runs only this test, so the
// body below sees a process in which no entry point has been called yet. The body returns true
// for success; failures inside it should print why to stderr, which the parent shows. Where the
// binary cannot be started again the test is skipped, with the reason.
#define EXPECT_IN_FRESH_PROCESS(...)                                                            \
  do {                                                                                          \
    if (!::vmxtest::WhyNoFreshProcess().empty()) {                                              \
      GTEST_SKIP() << ::vmxtest::WhyNoFreshProcess();                                           \
    }                                                                                           \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                             \
    EXPECT_EXIT(exit(([&]() -> bool __VA_ARGS__)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
  } while (0)
