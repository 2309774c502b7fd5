#pragma once
// Search-effort levels of the HNSW index: each sets the graph search's candidate-list size ef from k.

#include <algorithm>
#include <cstdint>

namespace ombreldb {

class SearchQuality {
 public:
  enum class Level : std::uint8_t { Fast = 0, Balanced = 1, Accurate = 2, Exact = 3, Custom = 4 };

  static const SearchQuality Fast;
  static const SearchQuality Balanced;
  static const SearchQuality Accurate;
  static const SearchQuality Exact;
  static constexpr SearchQuality custom(std::uint64_t ef) { return SearchQuality(Level::Custom, ef); }

  constexpr Level level() const { return level_; }

  // ef for k wanted hits: Fast max(64, 2k), Balanced max(128, 4k), Accurate max(512, 16k), Custom max(k, ef);
  // Exact searches no graph (0).
  constexpr std::uint64_t ef_for(std::uint64_t k) const {
    switch (level_) {
      case Level::Fast: return std::max<std::uint64_t>(64, 2 * k);
      case Level::Balanced: return std::max<std::uint64_t>(128, 4 * k);
      case Level::Accurate: return std::max<std::uint64_t>(512, 16 * k);
      case Level::Exact: return 0;
      case Level::Custom: return std::max<std::uint64_t>(k, custom_ef_);
    }
    return 0;
  }

  constexpr bool operator==(const SearchQuality&) const = default;

 private:
  constexpr SearchQuality(Level level, std::uint64_t ef) : level_(level), custom_ef_(ef) {}

  Level level_;
  std::uint64_t custom_ef_;
};

inline constexpr SearchQuality SearchQuality::Fast{SearchQuality::Level::Fast, 0};
inline constexpr SearchQuality SearchQuality::Balanced{SearchQuality::Level::Balanced, 0};
inline constexpr SearchQuality SearchQuality::Accurate{SearchQuality::Level::Accurate, 0};
inline constexpr SearchQuality SearchQuality::Exact{SearchQuality::Level::Exact, 0};

}  // namespace ombreldb
