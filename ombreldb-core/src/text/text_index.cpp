/*
 * Turns text into lower-case tokens and keeps two linked views of them: per term, the ids that
 * contain it, and per document, its term counts and token total. TextIndex::add tokenizes first,
 * with no lock held, then fills the posting lists, then the document entry, then the totals.
 * TextIndex::remove goes from the document entry back to the posting lists. The posting lock is
 * released before another is taken, while add takes the two counter locks inside the document
 * lock, so a reader may catch one view updated before the other.
 */
#include "text/text_index.hpp"

#include <mutex>

#include <roaring/roaring.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace ombreldb {

namespace {

// The general category is asked as well because digits are not Alphabetic: "7" and a superscript
// two pass through it, while an underscore passes neither test and splits a word.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes gives one UTF-16 unit, four bytes give
  // two, and an ill-formed sequence uses up at least one byte for its single U+FFFD.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;  // ill-formed bytes read as U+FFFD, a separator
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Characters above U+FFFF take a surrogate pair: U+1F600 becomes D83D DE00.
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  // At most four bytes are written; a code point that UTF-8 cannot encode, such as a lone
  // surrogate, sets the error flag and adds nothing.
  U8_APPEND(buf, n, 4, c, error);
  if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative numbers
    // and pass for ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII text needs no Unicode tables: the letters and digits are exactly its alphanumerics.
std::vector<std::string> tokenize_ascii(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      current.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current.push_back(c);
    } else {
      // "a-B2 c" gives only "b2": "a" is dropped at the hyphen and "c" at the end of the text,
      // both being one byte long.
      if (current.size() >= 2) tokens.push_back(current);
      current.clear();
    }
  }
  if (current.size() >= 2) tokens.push_back(std::move(current));
  return tokens;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  // The shortcut has to yield the same tokens as the ICU path below, or a term would be indexed
  // differently depending on the text around it. Empty text counts as ASCII and gives no tokens.
  if (is_ascii(text)) return tokenize_ascii(text);
  std::u16string source = to_utf16(text);
  std::vector<std::string> tokens;
  if (source.empty()) return tokens;
  // Full lower-case mappings can lengthen the text; retry once with the size ICU asks for.
  std::u16string lower(source.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                           reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "",
                           &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow n holds the full length needed. The status must be reset too, since ICU
    // functions return at once when handed a failure code.
    lower.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                     reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
  }
  // The second buffer fits exactly and leaves no room for a terminator; ICU reports that as a
  // warning, which U_FAILURE does not count.
  if (U_FAILURE(status)) return tokens;
  lower.resize(static_cast<std::size_t>(n));

  std::string current;
  auto finish = [&] {
    // The size is in UTF-8 bytes, not characters: a lone "é" takes two bytes and is kept, a lone
    // "a" is not.
    if (current.size() >= 2) tokens.push_back(current);
    current.clear();
  };
  const auto* s = reinterpret_cast<const UChar*>(lower.data());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U16_NEXT(s, i, n, c);
    if (is_alphanumeric(c)) {
      append_utf8(current, c);
    } else {
      finish();
    }
  }
  finish();
  return tokens;
}

// Clearing the source pointer leaves one owner, so the bitmap is freed once.
PostingList::PostingList(PostingList&& other) noexcept : set_(std::move(other.set_)), bitmap_(other.bitmap_) {
  other.bitmap_ = nullptr;
}

PostingList& PostingList::operator=(PostingList&& other) noexcept {
  if (this != &other) {
    // The old bitmap goes first because its pointer is about to be overwritten; the
    // self-assignment check keeps this from freeing the bitmap being taken over.
    if (bitmap_ != nullptr) roaring_bitmap_free(bitmap_);
    set_ = std::move(other.set_);
    bitmap_ = other.bitmap_;
    other.bitmap_ = nullptr;
  }
  return *this;
}

PostingList::~PostingList() {
  if (bitmap_ != nullptr) roaring_bitmap_free(bitmap_);
}

void PostingList::insert(std::uint32_t id) {
  if (bitmap_ != nullptr) {
    roaring_bitmap_add(bitmap_, id);
    return;
  }
  set_.insert(id);
  // The 1000th distinct id triggers the switch; a repeated id does not grow the set. The set is
  // emptied afterwards, so the ids live in just one of the two containers.
  if (set_.size() >= kBitmapThreshold) {
    roaring_bitmap_t* bitmap = roaring_bitmap_create();
    for (std::uint32_t v : set_) roaring_bitmap_add(bitmap, v);
    bitmap_ = bitmap;
    set_ = {};
  }
}

// A bitmap stays a bitmap: going from 1000 ids to 999 does not bring the set back. An id that is
// not listed is ignored.
void PostingList::remove(std::uint32_t id) {
  if (bitmap_ != nullptr) {
    roaring_bitmap_remove(bitmap_, id);
  } else {
    set_.erase(id);
  }
}

bool PostingList::contains(std::uint32_t id) const {
  return bitmap_ != nullptr ? roaring_bitmap_contains(bitmap_, id) : set_.count(id) > 0;
}

std::uint64_t PostingList::count() const {
  return bitmap_ != nullptr ? roaring_bitmap_get_cardinality(bitmap_) : set_.size();
}

void TextIndex::add(std::uint64_t id, std::string_view text) {
  std::vector<std::string> tokens = tokenize(text);
  if (tokens.empty()) return;
  DocumentStats stats;
  for (auto& token : tokens) ++stats.term_counts[std::move(token)];
  // Moving the strings out leaves the vector's size alone, so this counts repeats too: "red red
  // blue" has length 3 with two terms.
  stats.length = static_cast<std::uint32_t>(tokens.size());
  const auto posting_id = static_cast<std::uint32_t>(id);
  {
    std::unique_lock lock(postings_mutex_);
    for (const auto& [term, count] : stats.term_counts) postings_[term].insert(posting_id);
  }
  // Copied now because stats is moved into the map before the total is raised.
  const std::uint32_t length = stats.length;
  {
    std::unique_lock lock(documents_mutex_);
    auto it = documents_.find(id);
    if (it != documents_.end()) {
      std::unique_lock total_lock(total_length_mutex_);
      // A replaced document gives back its old length here and adds the new one at the end: 5
      // tokens replaced by 3 lower the total by 2. The comparison keeps the unsigned value from
      // wrapping below zero.
      total_length_ = total_length_ >= it->second.length ? total_length_ - it->second.length : 0;
      it->second = std::move(stats);
    } else {
      {
        std::unique_lock count_lock(doc_count_mutex_);
        ++doc_count_;
      }
      documents_.emplace(id, std::move(stats));
    }
  }
  std::unique_lock total_lock(total_length_mutex_);
  total_length_ += length;
}

bool TextIndex::remove(std::uint64_t id) {
  DocumentStats removed;
  {
    std::unique_lock lock(documents_mutex_);
    auto it = documents_.find(id);
    if (it == documents_.end()) return false;
    // The term counts are taken along because they name the posting lists to clean, which happens
    // after the document lock is released.
    removed = std::move(it->second);
    documents_.erase(it);
  }
  {
    std::unique_lock lock(postings_mutex_);
    for (const auto& [term, count] : removed.term_counts) {
      auto it = postings_.find(term);
      if (it == postings_.end()) continue;
      it->second.remove(static_cast<std::uint32_t>(id));
      // Dropping emptied lists keeps term_count at the number of terms that still list an id.
      if (it->second.count() == 0) postings_.erase(it);
    }
  }
  {
    std::unique_lock lock(doc_count_mutex_);
    if (doc_count_ > 0) --doc_count_;
  }
  std::unique_lock lock(total_length_mutex_);
  total_length_ = total_length_ >= removed.length ? total_length_ - removed.length : 0;
  return true;
}

std::uint64_t TextIndex::doc_count() const {
  std::shared_lock lock(doc_count_mutex_);
  return doc_count_;
}

std::uint64_t TextIndex::total_length() const {
  std::shared_lock lock(total_length_mutex_);
  return total_length_;
}

std::optional<DocumentStats> TextIndex::document(std::uint64_t id) const {
  std::shared_lock lock(documents_mutex_);
  auto it = documents_.find(id);
  if (it == documents_.end()) return std::nullopt;
  // Returns a copy, so the caller can read it after the lock is gone.
  return it->second;
}

std::uint64_t TextIndex::posting_count(const std::string& term) const {
  std::shared_lock lock(postings_mutex_);
  auto it = postings_.find(term);
  return it == postings_.end() ? 0 : it->second.count();
}

bool TextIndex::posting_contains(const std::string& term, std::uint32_t id) const {
  std::shared_lock lock(postings_mutex_);
  auto it = postings_.find(term);
  return it != postings_.end() && it->second.contains(id);
}

bool TextIndex::posting_is_bitmap(const std::string& term) const {
  std::shared_lock lock(postings_mutex_);
  auto it = postings_.find(term);
  return it != postings_.end() && it->second.is_bitmap();
}

std::size_t TextIndex::term_count() const {
  std::shared_lock lock(postings_mutex_);
  return postings_.size();
}

}  // namespace ombreldb
