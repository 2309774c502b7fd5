/*
 * Builds the engine's error values and renders them as text. A low-level IoError carries a kind, a
 * message and an OS code, and can be wrapped in an EngineError, which stores its kind along with
 * whichever details that kind needs. Nothing is formatted when an EngineError is built by the
 * factories here; the stored details become text when a caller asks for the coded message or the
 * debug form. A new kind therefore needs a case in both the message switch and the name table.
 */
#include "ombreldb/errors.hpp"

#include <cerrno>
#include <cstring>

namespace ombreldb {

IoError::IoError(IoErrorKind kind, std::string message, int os_code)
    : kind_(kind), message_(std::move(message)), os_code_(os_code) {}

IoError::~IoError() = default;
IoError::IoError(const IoError&) = default;
// Being noexcept lets a std::vector of these errors move its elements rather than copy them when
// it grows.
IoError::IoError(IoError&&) noexcept = default;
IoError& IoError::operator=(const IoError&) = default;
IoError& IoError::operator=(IoError&&) noexcept = default;

// Takes the code as an argument, so callers should read errno before another call can overwrite
// it. ENOENT alone gets its own kind; other codes share Os and are told apart by the stored code.
IoError IoError::from_errno(int code) {
  return {code == ENOENT ? IoErrorKind::NotFound : IoErrorKind::Os, std::strerror(code), code};
}

// Appends the context after the system's text, as in "No such file or directory: data" for ENOENT
// with context "data". The kind and code stay those of the plain version.
IoError IoError::from_errno(int code, const std::string& context) {
  IoError e = from_errno(code);
  e.message_ += ": " + context;
  return e;
}

// Keeps the id as a number and leaves the text empty, since both renderings read point_id_ for
// this kind.
EngineError EngineError::point_not_found(std::uint64_t id) {
  EngineError e(Kind::PointNotFound, {});
  e.point_id_ = id;
  return e;
}

// The argument order matters: the first is the dimension required, the second the one received.
// Expected 128 and actual 3 read as "expected 128, got 3".
EngineError EngineError::dimension_mismatch(std::size_t expected, std::size_t actual) {
  EngineError e(Kind::DimensionMismatch, {});
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

// Takes the error by value and moves it in, so the kind and OS code survive beside the message.
EngineError EngineError::io(IoError error) {
  EngineError e(Kind::Io, {});
  e.io_ = std::move(error);
  return e;
}

// What text_ means depends on the kind: a collection name for the collection and metadata-only
// cases, a free description for the others that use it. The bracketed code is part of the returned
// string, so changing one changes what callers see.
std::string EngineError::message() const {
  switch (kind_) {
    case Kind::CollectionExists: return "[OMBREL-001] Collection '" + text_ + "' already exists";
    case Kind::CollectionNotFound: return "[OMBREL-002] Collection '" + text_ + "' not found";
    case Kind::PointNotFound: return "[OMBREL-003] Point with ID '" + std::to_string(point_id_) + "' not found";
    case Kind::DimensionMismatch:
      return "[OMBREL-004] Vector dimension mismatch: expected " + std::to_string(expected_) + ", got " +
             std::to_string(actual_);
    case Kind::InvalidVector: return "[OMBREL-005] Invalid vector: " + text_;
    case Kind::Storage: return "[OMBREL-006] Storage error: " + text_;
    case Kind::Index: return "[OMBREL-007] Index error: " + text_;
    case Kind::IndexCorrupted: return "[OMBREL-008] Index corrupted: " + text_;
    case Kind::Config: return "[OMBREL-009] Configuration error: " + text_;
    case Kind::Query: return "[OMBREL-010] Query error: " + text_;
    // The wrapped error is optional, so an Io error without one yields just the prefix.
    case Kind::Io: return "[OMBREL-011] IO error: " + (io_ ? io_->message() : std::string());
    case Kind::Serialization: return "[OMBREL-012] Serialization error: " + text_;
    case Kind::Internal: return "[OMBREL-013] Internal error: " + text_;
    case Kind::VectorNotAllowed:
      return "[OMBREL-014] Vector not allowed on metadata-only collection '" + text_ + "'";
    case Kind::SearchNotSupported:
      return "[OMBREL-015] Vector search not supported on metadata-only collection '" + text_ +
             "'. Use query() instead.";
    case Kind::VectorRequired: return "[OMBREL-016] Vector required for collection '" + text_ + "' (not metadata-only)";
  }
  // Reached only when kind_ holds a value outside the enumerators.
  return {};
}

namespace {

// These names go into debug_string's output, so renaming one alters that text. The switch has no
// default, which lets a compiler with switch warnings point out a kind that was not added.
const char* kind_name(EngineError::Kind kind) {
  switch (kind) {
    case EngineError::Kind::CollectionExists: return "CollectionExists";
    case EngineError::Kind::CollectionNotFound: return "CollectionNotFound";
    case EngineError::Kind::PointNotFound: return "PointNotFound";
    case EngineError::Kind::DimensionMismatch: return "DimensionMismatch";
    case EngineError::Kind::InvalidVector: return "InvalidVector";
    case EngineError::Kind::Storage: return "Storage";
    case EngineError::Kind::Index: return "Index";
    case EngineError::Kind::IndexCorrupted: return "IndexCorrupted";
    case EngineError::Kind::Config: return "Config";
    case EngineError::Kind::Query: return "Query";
    case EngineError::Kind::Io: return "Io";
    case EngineError::Kind::Serialization: return "Serialization";
    case EngineError::Kind::Internal: return "Internal";
    case EngineError::Kind::VectorNotAllowed: return "VectorNotAllowed";
    case EngineError::Kind::SearchNotSupported: return "SearchNotSupported";
    case EngineError::Kind::VectorRequired: return "VectorRequired";
  }
  return "";
}

const char* io_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::Os: return "Os";
  }
  return "";
}

}  // namespace

// Unlike message(), shows the kind name with its raw details and no code: a missing collection
// "docs" gives CollectionNotFound("docs"), and a dimension error gives DimensionMismatch {
// expected: 128, actual: 3 }.
std::string EngineError::debug_string() const {
  std::string name = kind_name(kind_);
  switch (kind_) {
    case Kind::PointNotFound: return name + "(" + std::to_string(point_id_) + ")";
    case Kind::DimensionMismatch:
      return name + " { expected: " + std::to_string(expected_) + ", actual: " + std::to_string(actual_) + " }";
    case Kind::Io:
      // Shows the I/O kind before the quoted message, or empty parentheses when no error is
      // wrapped.
      return name + "(" + (io_ ? std::string(io_kind_name(io_->kind())) + ", \"" + io_->message() + "\"" : "") + ")";
    default: return name + "(\"" + text_ + "\")";
  }
}

}  // namespace ombreldb
