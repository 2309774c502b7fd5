/*
 * Fixes the texts, kinds and causes of EngineError, so that a changed word or number shows up as a
 * failed test. Factories build each error; message() gives the numbered display text,
 * debug_string() a form that names the variant, and cause() the underlying IoError or null. Code
 * 011 has a test of its own, because its text comes from the system.
 */
#include "ombreldb/errors.hpp"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace ombreldb {
namespace {

TEST(EngineError, DisplayTextsCarryTheirNumberedCodes) {
  struct Case {
    EngineError error;
    const char* text;
  };
  const Case cases[] = {
      {EngineError::collection_exists("c"), "[OMBREL-001] Collection 'c' already exists"},
      {EngineError::collection_not_found(""), "[OMBREL-002] Collection '' not found"},
      {EngineError::point_not_found(42), "[OMBREL-003] Point with ID '42' not found"},
      {EngineError::dimension_mismatch(1536, 768), "[OMBREL-004] Vector dimension mismatch: expected 1536, got 768"},
      {EngineError::invalid_vector("m"), "[OMBREL-005] Invalid vector: m"},
      {EngineError::storage("m"), "[OMBREL-006] Storage error: m"},
      {EngineError::index("m"), "[OMBREL-007] Index error: m"},
      {EngineError::index_corrupted("m"), "[OMBREL-008] Index corrupted: m"},
      {EngineError::config("m"), "[OMBREL-009] Configuration error: m"},
      {EngineError::query("m"), "[OMBREL-010] Query error: m"},
      {EngineError::serialization("m"), "[OMBREL-012] Serialization error: m"},
      {EngineError::internal("m"), "[OMBREL-013] Internal error: m"},
      {EngineError::vector_not_allowed("c"), "[OMBREL-014] Vector not allowed on metadata-only collection 'c'"},
      {EngineError::search_not_supported("c"),
       "[OMBREL-015] Vector search not supported on metadata-only collection 'c'. Use query() instead."},
      {EngineError::vector_required("c"), "[OMBREL-016] Vector required for collection 'c' (not metadata-only)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    // None of these errors wraps another, so cause() must be null here.
    EXPECT_EQ(c.error.cause(), nullptr) << c.text;
  }
}

TEST(EngineError, IoCarriesTheSystemErrorAsItsCause) {
  auto e = EngineError::io(IoError::from_errno(ENOENT));
  EXPECT_EQ(e.kind(), EngineError::Kind::Io);
  // The expected text is taken from strerror at run time, as its wording depends on the platform
  // and locale.
  EXPECT_EQ(e.message(), std::string("[OMBREL-011] IO error: ") + std::strerror(ENOENT));
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->kind(), IoErrorKind::NotFound);
  EXPECT_EQ(e.cause()->error_code(), std::errc::no_such_file_or_directory);
}

TEST(EngineError, DebugRenderingNamesTheVariant) {
  EXPECT_EQ(EngineError::collection_not_found("x").debug_string(), "CollectionNotFound(\"x\")");
  EXPECT_EQ(EngineError::point_not_found(3).debug_string(), "PointNotFound(3)");
  EXPECT_EQ(EngineError::dimension_mismatch(4, 3).debug_string(), "DimensionMismatch { expected: 4, actual: 3 }");
}

// Each kind's number is its code minus one: code 011 is 10 and code 016 is 15. A variant inserted
// before either one shifts it and fails here.
TEST(EngineError, DiscriminantOrderMatchesTheCodes) {
  EXPECT_EQ(static_cast<int>(EngineError::Kind::CollectionExists), 0);
  EXPECT_EQ(static_cast<int>(EngineError::Kind::Io), 10);
  EXPECT_EQ(static_cast<int>(EngineError::Kind::VectorRequired), 15);
}

}  // namespace
}  // namespace ombreldb
