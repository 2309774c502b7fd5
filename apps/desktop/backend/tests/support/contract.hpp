#pragma once
// The files the backend and the interface's tests both read (apps/desktop/contract/): the reply
// fixtures, one file per record, the list of command names and the inserted link's start tag.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::testing {

std::filesystem::path contract_dir();

// The committed text of a file under contract_dir(), or nothing when it is missing.
std::optional<std::string> read_contract_file(const std::filesystem::path& relative);

// With ORVANE_WRITE_CONTRACT set in the environment, a contract test writes the files it checks
// (after a deliberate change of a record or of the command table) instead of comparing them.
bool writing_contract();
void write_contract_file(const std::filesystem::path& relative, const std::string& text);

// One case of replies/<record>.json, as parsed JSON (key order kept).
nlohmann::ordered_json reply_fixture(const std::string& record, const std::string& name);

}  // namespace orvane::testing
