/*
 * Resolves every path against one contract directory, where a plain read reports a missing file as
 * nothing, while the fixture lookup throws for a missing file or case.
 */
#include "support/contract.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::testing {

std::filesystem::path contract_dir() {
  // Two steps up from the tests folder: /x/backend/tests gives /x/contract. A trailing slash in
  // the macro would use up one of the steps.
  return std::filesystem::path(ORVANE_TEST_SOURCE_DIR).parent_path().parent_path() / "contract";
}

std::optional<std::string> read_contract_file(const std::filesystem::path& relative) {
  std::ifstream in(contract_dir() / relative, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writing_contract() {
  const char* flag = std::getenv("ORVANE_WRITE_CONTRACT");
  // An empty value counts as unset, but "0" turns writing on.
  return flag != nullptr && *flag != '\0';
}

void write_contract_file(const std::filesystem::path& relative, const std::string& text) {
  const auto path = contract_dir() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

nlohmann::ordered_json reply_fixture(const std::string& record, const std::string& name) {
  const auto text = read_contract_file(std::filesystem::path("replies") / (record + ".json"));
  if (!text) throw std::runtime_error("no reply fixture " + record);
  const auto cases = nlohmann::ordered_json::parse(*text);
  // Checked first so that a misspelt case name fails with both names in the message.
  if (!cases.contains(name)) throw std::runtime_error("no case \"" + name + "\" in reply fixture " + record);
  return cases[name];
}

}  // namespace orvane::testing
