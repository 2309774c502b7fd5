#pragma once
// In-memory inverted index over the text of a collection's payloads, with the statistics BM25 scoring uses.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct roaring_bitmap_s;

namespace ombreldb {

// Lower-cases `text` (Unicode default full mapping, final sigma included), splits it at every character that is
// neither Alphabetic nor numeric (Nd, Nl, No) and keeps the pieces of at least two UTF-8 bytes, in text order.
std::vector<std::string> tokenize(std::string_view text);

// The documents listing one term: a hash set of 32-bit ids until it reaches 1000 ids, a compressed bitmap after.
class PostingList {
 public:
  static constexpr std::size_t kBitmapThreshold = 1000;

  PostingList() = default;
  PostingList(PostingList&& other) noexcept;
  PostingList& operator=(PostingList&& other) noexcept;
  PostingList(const PostingList&) = delete;
  PostingList& operator=(const PostingList&) = delete;
  ~PostingList();

  void insert(std::uint32_t id);
  void remove(std::uint32_t id);
  bool contains(std::uint32_t id) const;
  std::uint64_t count() const;
  bool is_bitmap() const { return bitmap_ != nullptr; }

 private:
  std::unordered_set<std::uint32_t> set_;
  roaring_bitmap_s* bitmap_ = nullptr;
};

struct DocumentStats {
  std::unordered_map<std::string, std::uint32_t> term_counts;
  std::uint32_t length = 0;
};

// Thread-safe; each of its four parts has its own reader-writer lock. Nothing here is persisted.
class TextIndex {
 public:
  TextIndex() = default;
  TextIndex(const TextIndex&) = delete;
  TextIndex& operator=(const TextIndex&) = delete;

  // Indexes `text` under `id`, replacing the id's statistics. A text without tokens changes nothing.
  void add(std::uint64_t id, std::string_view text);
  // Forgets `id`; false when it was not indexed.
  bool remove(std::uint64_t id);

  std::uint64_t doc_count() const;
  std::uint64_t total_length() const;
  float k1() const { return k1_; }
  float b() const { return b_; }
  std::optional<DocumentStats> document(std::uint64_t id) const;
  // Number of ids listed for `term` (0 when the term is not indexed).
  std::uint64_t posting_count(const std::string& term) const;
  bool posting_contains(const std::string& term, std::uint32_t id) const;
  bool posting_is_bitmap(const std::string& term) const;
  std::size_t term_count() const;

 private:
  mutable std::shared_mutex doc_count_mutex_;
  std::uint64_t doc_count_ = 0;
  mutable std::shared_mutex total_length_mutex_;
  std::uint64_t total_length_ = 0;
  const float k1_ = 1.2f;
  const float b_ = 0.75f;
  mutable std::shared_mutex postings_mutex_;
  std::unordered_map<std::string, PostingList> postings_;
  mutable std::shared_mutex documents_mutex_;
  std::unordered_map<std::uint64_t, DocumentStats> documents_;
};

}  // namespace ombreldb
