#pragma once
// The engine's error values: EngineError for every engine operation, IoError for the storage layers.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace ombreldb {

// What went wrong in a file operation. `Os` carries the operating system's error code.
enum class IoErrorKind : std::uint8_t { NotFound, InvalidInput, InvalidData, UnexpectedEof, Other, Os };

// An I/O failure of a storage layer: a kind and a message text (for `Os` the system's own text).
class IoError {
 public:
  IoError(IoErrorKind kind, std::string message, int os_code = 0);
  // Out of line: GCC 12 misreads the inlined string destructor at -O2/-O3 (-Wfree-nonheap-object).
  ~IoError();
  IoError(const IoError&);
  IoError(IoError&&) noexcept;
  IoError& operator=(const IoError&);
  IoError& operator=(IoError&&) noexcept;

  // From errno (or another OS error number); ENOENT gives kind NotFound, the rest kind Os.
  static IoError from_errno(int code);
  static IoError from_errno(int code, const std::string& context);
  static IoError invalid_data(std::string message) { return {IoErrorKind::InvalidData, std::move(message)}; }
  static IoError invalid_input(std::string message) { return {IoErrorKind::InvalidInput, std::move(message)}; }
  static IoError unexpected_eof() { return {IoErrorKind::UnexpectedEof, "unexpected end of file"}; }
  static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message)}; }

  IoErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }  // 0 when the error did not come from the system
  const std::string& message() const { return message_; }
  std::error_code error_code() const { return {os_code_, std::generic_category()}; }

 private:
  IoErrorKind kind_;
  std::string message_;
  int os_code_;
};

template <typename T>
using IoResult = tl::expected<T, IoError>;

// The engine's single error type. Its display text starts with a numbered code "[OMBREL-001]"…"[OMBREL-016]";
// the discriminant order is fixed and matches the codes.
class EngineError {
 public:
  enum class Kind : std::uint8_t {
    CollectionExists,
    CollectionNotFound,
    PointNotFound,
    DimensionMismatch,
    InvalidVector,
    Storage,
    Index,
    IndexCorrupted,
    Config,
    Query,
    Io,
    Serialization,
    Internal,
    VectorNotAllowed,
    SearchNotSupported,
    VectorRequired,
  };

  static EngineError collection_exists(std::string name) { return {Kind::CollectionExists, std::move(name)}; }
  static EngineError collection_not_found(std::string name) { return {Kind::CollectionNotFound, std::move(name)}; }
  static EngineError point_not_found(std::uint64_t id);
  static EngineError dimension_mismatch(std::size_t expected, std::size_t actual);
  static EngineError invalid_vector(std::string msg) { return {Kind::InvalidVector, std::move(msg)}; }
  static EngineError storage(std::string msg) { return {Kind::Storage, std::move(msg)}; }
  static EngineError index(std::string msg) { return {Kind::Index, std::move(msg)}; }
  static EngineError index_corrupted(std::string msg) { return {Kind::IndexCorrupted, std::move(msg)}; }
  static EngineError config(std::string msg) { return {Kind::Config, std::move(msg)}; }
  static EngineError query(std::string msg) { return {Kind::Query, std::move(msg)}; }
  static EngineError io(IoError error);
  static EngineError serialization(std::string msg) { return {Kind::Serialization, std::move(msg)}; }
  static EngineError internal(std::string msg) { return {Kind::Internal, std::move(msg)}; }
  static EngineError vector_not_allowed(std::string name) { return {Kind::VectorNotAllowed, std::move(name)}; }
  static EngineError search_not_supported(std::string name) { return {Kind::SearchNotSupported, std::move(name)}; }
  static EngineError vector_required(std::string name) { return {Kind::VectorRequired, std::move(name)}; }

  Kind kind() const { return kind_; }
  // The name or message payload (empty for PointNotFound, DimensionMismatch and Io).
  const std::string& text() const { return text_; }
  std::uint64_t point_id() const { return point_id_; }
  std::size_t expected() const { return expected_; }
  std::size_t actual() const { return actual_; }

  // The display text, e.g. "[OMBREL-002] Collection 'x' not found".
  std::string message() const;
  // Variant name with its payload, e.g. `CollectionNotFound("x")`, `DimensionMismatch { expected: 4, actual: 3 }`.
  std::string debug_string() const;
  // The underlying system error of an Io error; none for every other variant.
  const IoError* cause() const { return io_ ? &*io_ : nullptr; }

 private:
  EngineError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint64_t point_id_ = 0;
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
  std::optional<IoError> io_;
};

template <typename T>
using Result = tl::expected<T, EngineError>;

// Shorthand for returning a failure from a function whose result is Result<T> or IoResult<T>.
inline tl::unexpected<EngineError> fail(EngineError e) { return tl::unexpected<EngineError>(std::move(e)); }
inline tl::unexpected<IoError> fail(IoError e) { return tl::unexpected<IoError>(std::move(e)); }

}  // namespace ombreldb
