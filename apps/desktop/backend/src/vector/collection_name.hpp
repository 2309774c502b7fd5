#pragma once
// A site's collection name. The name becomes a directory under `vectors`, so only site ids of the form the
// application makes are let through to the file system.
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace orvane::vector {

// "chunks_{}" with every '-' of the site id replaced by '_' (every other byte kept).
std::string collection_name(std::string_view site_id);

// True for a version 4 UUID in lower-case hyphenated text, as the application generates site ids.
bool is_site_id(std::string_view site_id);

// Success for an id `is_site_id` accepts; otherwise the Validation error that every site operation of the
// store returns before touching a file.
AppResult<void> check_site_id(std::string_view site_id);

}  // namespace orvane::vector
