#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace orvane {
namespace {

// The running version is the build's own (the project version CMake compiles in).
TEST(VersionCommand, AnswersTheRunningVersionText) {
  testing::AppFixture fx;
  auto answer = fx.call("get_app_version");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, ORVANE_VERSION);
}

}  // namespace
}  // namespace orvane
