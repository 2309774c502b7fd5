#pragma once
// The Unicode trimming, word counting and lower-casing now live in base (base/unicode_text.hpp),
// where the keyword excerpts use them too; this header stays until its includers switch.
#include "base/unicode_text.hpp"
