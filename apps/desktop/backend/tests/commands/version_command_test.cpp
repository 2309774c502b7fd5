#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace orvane {
namespace {

TEST(VersionCommand, AnswersTheRunningVersionText) {
  testing::AppFixture fx;
  auto answer = fx.call("get_app_version");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, "0.4.0");
}

}  // namespace
}  // namespace orvane
