#include <gtest/gtest.h>

#include "base/app_error.hpp"
#include "storage/db/connection.hpp"

namespace orvane {
namespace {

TEST(AppError, EveryVariantRendersThroughItsTemplate) {
  struct Case {
    AppError error;
    std::string text;
  };
  const Case cases[] = {
      {AppError::database("disk I/O error"), "Database error: disk I/O error"},
      {AppError::validation("unknown provider"), "Validation error: unknown provider"},
      {AppError::ai_provider("no key"), "AI provider error: no key"},
      {AppError::wordpress("down"), "WordPress error: down"},
      {AppError::vector_store("gone"), "Vector store error: gone"},
      {AppError::other("plain words"), "plain words"},
      {AppError::not_found("site s1"), "Not found: site s1"},
      {AppError::internal("oops"), "Internal error: oops"},
      {AppError::database(""), "Database error: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // The tags keep their order 0..7.
  EXPECT_EQ(static_cast<int>(AppError::Kind::Database), 0);
  EXPECT_EQ(static_cast<int>(AppError::Kind::Other), 5);
  EXPECT_EQ(static_cast<int>(AppError::Kind::Internal), 7);
}

TEST(AppError, DbErrorTextCarriesTheErrorsOwnMessageOnly) {
  EXPECT_EQ(db_error_text(DbError{SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: sites.id"}),
            "Database error: UNIQUE constraint failed: sites.id");
  // An error without a message of its own (a failed migration) adds nothing after the template.
  EXPECT_EQ(db_error_text(DbError{SQLITE_ERROR, SQLITE_ERROR, ""}), "Database error: ");

  DbResult<int> value = 7;
  EXPECT_EQ(db_error_text(value), TextResult<int>(7));
  DbResult<void> failed = tl::unexpected(DbError{SQLITE_BUSY, SQLITE_BUSY, "database is locked"});
  EXPECT_EQ(db_error_text(failed).error(), "Database error: database is locked");
}

}  // namespace
}  // namespace orvane
