// The command table's names against the committed list the interface's tests check their wrappers with.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "support/contract.hpp"

namespace orvane {
namespace {

// One name a line, sorted, so that additions from separate changes merge line by line.
std::string command_list_text() {
  std::vector<std::string> names = CommandTable::names();
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) text += name + "\n";
  return text;
}

TEST(CommandList, MatchesTheSharedList) {
  const std::string expected = command_list_text();
  if (orvane::testing::writing_contract()) {
    orvane::testing::write_contract_file("commands.txt", expected);
    return;
  }
  EXPECT_EQ(orvane::testing::read_contract_file("commands.txt").value_or("(missing)"), expected);
}

}  // namespace
}  // namespace orvane
