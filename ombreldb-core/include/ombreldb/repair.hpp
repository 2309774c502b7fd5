#pragma once
// What an open changed in a collection's files to make them usable again: the leftovers of a crash during a
// write, never data the engine had reported as stored. The engine logs nothing; its caller decides who hears.

#include <cstdint>
#include <string>

namespace ombreldb {

struct RepairNote {
  enum class Action {
    CutTornTail,  // the file ended in a record cut short; `bytes` bytes from `offset` on were cut off
    Removed,      // the file disagreed with the file it summarises and was removed; `bytes` was its size
    // `vectors.idx` held `points` points that the saved index lacked, or `config.json` counted other than the
    // points stored (an upsert or flush that did not finish); the points were indexed and the count set to the
    // points stored
    IndexedStored,
  };
  std::string file;  // name inside the collection's directory, e.g. "payloads.log"
  Action action = Action::CutTornTail;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  std::uint64_t points = 0;
};

}  // namespace ombreldb
