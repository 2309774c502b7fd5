/*
 * Keeps a failure as a kind plus a bare detail text and joins the two only in display(), so code
 * can branch on kind() or quote text() without cutting off a prefix. AppResult passes the typed
 * error along, while TextResult holds finished text from which the kind can no longer be read.
 */
#pragma once
// The application error: one text per variant, rendered through a fixed template.
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace orvane {

class AppError {
 public:
  // Tag values are fixed: 0..7 in this order.
  enum class Kind { Database, Validation, AiProvider, WordPress, VectorStore, Other, NotFound, Internal };

  // Must stay non-explicit: the factories below return a braced {Kind, text} list, which an
  // explicit constructor would reject.
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static AppError database(std::string t) { return {Kind::Database, std::move(t)}; }
  static AppError validation(std::string t) { return {Kind::Validation, std::move(t)}; }
  static AppError ai_provider(std::string t) { return {Kind::AiProvider, std::move(t)}; }
  static AppError wordpress(std::string t) { return {Kind::WordPress, std::move(t)}; }
  static AppError vector_store(std::string t) { return {Kind::VectorStore, std::move(t)}; }
  static AppError other(std::string t) { return {Kind::Other, std::move(t)}; }
  static AppError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static AppError internal(std::string t) { return {Kind::Internal, std::move(t)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // The user-facing text, e.g. "Database error: {}".
  std::string display() const {
    switch (kind_) {
      case Kind::Database: return "Database error: " + text_;
      case Kind::Validation: return "Validation error: " + text_;
      case Kind::AiProvider: return "AI provider error: " + text_;
      case Kind::WordPress: return "WordPress error: " + text_;
      case Kind::VectorStore: return "Vector store error: " + text_;
      // The one kind shown without a prefix: other("disk full") displays as "disk full",
      // database("disk full") as "Database error: disk full".
      case Kind::Other: return text_;
      case Kind::NotFound: return "Not found: " + text_;
      case Kind::Internal: return "Internal error: " + text_;
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return text_;
  }

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using AppResult = tl::expected<T, AppError>;

// A result whose error is already the user-facing text.
template <class T>
using TextResult = tl::expected<T, std::string>;

}  // namespace orvane
