#pragma once
// The one text form of a 64-bit float in what the application writes: reply records, event
// payloads and the argument error texts.
#include <string>

namespace orvane {

// The fewest digits that read back to the same value, laid out as nlohmann's writer lays out a
// double: plain between 1e-4 and 1e15 ("0.85", "1.0", "-0.0", "123456789012345.0"), otherwise
// "d.ddde±XX" ("1e+300", "1e-05"). "null" when the value is NaN or infinite (JSON has no form).
std::string json_float_text(double value);
// The same, appended to `out`.
void append_json_float(double value, std::string& out);

}  // namespace orvane
