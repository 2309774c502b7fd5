#pragma once
// The strict body reader (`parse_strict_json`, `kDecodeError`) is declared in wordpress/records.hpp;
// this header remains for the includers that still name it.
#include "wordpress/records.hpp"
