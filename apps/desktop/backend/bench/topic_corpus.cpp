/*
 * Builds a repeatable set of made-up posts on known topics, and plays the AI's part for them
 * without a model. Each topic gets its own invented vocabulary and two-word phrases, and posts mix
 * these with common words, so posts of one topic share words. The embedding adds up one
 * pseudo-random vector per word, which turns shared words into similar directions. The anchor
 * reply looks for the corpus's phrases in a prompt, so it needs the same corpus the posts came
 * from.
 */
#include "topic_corpus.hpp"

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

namespace orvane::bench {

namespace {

const std::vector<std::string> kTopicNames = {"Kayaking", "Baking", "Astronomy", "Gardening", "Chess",
                                              "Cycling",  "Pottery", "Beekeeping", "Climbing", "Photography"};

const std::vector<std::string> kCommonWords = {
    "the", "a", "and", "of", "to", "in", "for", "with", "on", "is", "that", "this", "it", "you", "your", "we",
    "our", "can", "will", "more", "when", "how", "what", "best", "good", "new", "first", "time", "way", "make",
    "use", "find", "about", "every", "some", "many", "often", "really", "just", "also", "into", "over", "after",
    "before", "while", "because", "people", "start", "learn", "try", "keep", "need", "want", "simple", "easy"};

// Joins three syllables picked by arithmetic on both numbers, then appends the topic number. Topic
// 0, word 0 starts at x = 7 and gives "no", then x = 0 gives "ka", then x = 3 gives "ra":
// "nokara0". As syllables hold no digits, the suffix keeps words of different topics distinct.
std::string topic_word(std::size_t topic, std::size_t k) {
  static const std::vector<std::string> kSyllables = {"ka", "lo", "mi", "ra", "te", "vu", "si", "no", "pe", "da",
                                                      "gu", "fi", "bo", "ze", "ha", "ju"};
  std::string w;
  std::size_t x = topic * 131 + k * 17 + 7;
  for (int i = 0; i < 3; ++i) {
    w += kSyllables[x % kSyllables.size()];
    x = x / kSyllables.size() + topic * 5 + k + static_cast<std::size_t>(i) * 3;
  }
  return w + std::to_string(topic);
}

// Stable within one run only; another standard library may hash differently and so give other
// vectors and other anchor picks.
std::uint64_t hash_of(const std::string& s) { return std::hash<std::string>{}(s); }

// Returns an empty string when the opening marker is missing, and the rest of the text when only
// the closing one is.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const auto a = text.find(from);
  if (a == std::string::npos) return {};
  const auto start = a + from.size();
  const auto b = text.find(to, start);
  return text.substr(start, b == std::string::npos ? std::string::npos : b - start);
}

// Accepts the phrase only as whole words. Without the check of both neighbours, a phrase ending in
// a word of topic 1 could match the start of a word of topic 11.
bool stands_in(const std::string& text, const std::string& phrase) {
  for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const bool before_ok = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const std::size_t end = at + phrase.size();
    const bool after_ok = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (before_ok && after_ok) return true;
  }
  return false;
}

}  // namespace

// All draws come from one generator in a fixed order, so adding, removing or moving a single draw
// changes everything generated after it for the same seed. There must be at least one topic if
// posts are asked for.
TopicCorpus make_topic_corpus(std::size_t post_count, std::size_t topics, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  TopicCorpus corpus;
  std::vector<std::vector<std::string>> vocab(topics);
  for (std::size_t t = 0; t < topics; ++t) {
    // Names repeat after the tenth topic and then carry the number: topic 10 becomes "Kayaking10".
    corpus.topic_names.push_back(kTopicNames[t % kTopicNames.size()] + (t >= kTopicNames.size() ? std::to_string(t) : ""));
    for (std::size_t k = 0; k < 40; ++k) vocab[t].push_back(topic_word(t, k));
    std::vector<std::string> phrases;
    // Pairs words 0 and 1, 2 and 3, up to 22 and 23, giving 12 phrases; words 24 to 39 never form
    // one.
    for (std::size_t k = 0; k + 1 < 24; k += 2) phrases.push_back(vocab[t][k] + " " + vocab[t][k + 1]);
    corpus.phrases.push_back(phrases);
  }
  for (std::size_t i = 0; i < post_count; ++i) {
    CorpusPost post;
    post.id = static_cast<std::int64_t>(i + 1);
    post.topic = i % topics;
    post.title = corpus.topic_names[post.topic] + " notes " + std::to_string(post.id);
    const bool short_post = pick(8) == 0;
    // About one post in six bridges two topics: half of its topic words come from a second one.
    const bool bridging = pick(6) == 0;
    // The offset runs from 1 to topics - 1, so with two or more topics the second differs from the
    // first: topic 3 of 10 can get 4 to 9 or 0 to 2.
    const std::size_t second = (post.topic + 1 + pick(topics - 1)) % topics;
    const std::size_t chunk_count = short_post ? 1 : 2 + pick(2);
    const std::size_t words_per_chunk = short_post ? 60 : 110;
    std::string html = "<h2>" + post.title + "</h2>\n";
    for (std::size_t c = 0; c < chunk_count; ++c) {
      std::vector<std::string> words;
      while (words.size() < words_per_chunk) {
        // Of ten rolls, two give a phrase, four a single topic word, one a stray word and three a
        // common word.
        const std::size_t roll = pick(10);
        const std::size_t topic = bridging && pick(2) == 0 ? second : post.topic;
        if (roll < 2) {
          const auto& p = corpus.phrases[topic][pick(corpus.phrases[topic].size())];
          words.push_back(p);
        } else if (roll < 6) {
          words.push_back(vocab[topic][pick(vocab[topic].size())]);
        } else if (roll < 7) {
          // a word of another topic now and then, as real posts stray
          const std::size_t other = pick(topics);
          words.push_back(vocab[other][pick(vocab[other].size())]);
        } else {
          words.push_back(kCommonWords[pick(kCommonWords.size())]);
        }
      }
      // The chunk keeps this plain text, while links and image descriptions go only into the HTML.
      std::string text;
      for (std::size_t w = 0; w < words.size(); ++w) text += (w ? " " : "") + words[w];
      text += ".";
      std::string paragraph = text;
      // Some phrases of the HTML already carry a link, or stand only in an image description.
      if (pick(3) == 0) {
        const auto& p = corpus.phrases[post.topic][pick(corpus.phrases[post.topic].size())];
        // The phrase is drawn without regard to the chunk, so it may be absent, and the paragraph
        // then stays as it is.
        const auto at = paragraph.find(p);
        if (at != std::string::npos) paragraph.replace(at, p.size(), "<a href=\"/elsewhere/\">" + p + "</a>");
      }
      if (pick(4) == 0) {
        const auto& p = corpus.phrases[post.topic][pick(corpus.phrases[post.topic].size())];
        html += "<img src=\"/i.jpg\" alt=\"" + p + "\">\n";
      }
      html += "<p>" + paragraph + "</p>\n";
      post.chunks.push_back((c == 0 ? "## " + post.title + "\n\n" : std::string()) + text);
      post.chunk_words.push_back(static_cast<std::int32_t>(words_per_chunk));
    }
    post.html = html;
    post.word_count = static_cast<std::int32_t>(words_per_chunk * chunk_count);
    corpus.posts.push_back(std::move(post));
  }
  return corpus;
}

// The result has length 1, so a dot product of two results is their cosine. Text without usable
// words gives all zeros instead of a division by zero.
std::vector<float> embed_text(const std::string& text, std::size_t dimension) {
  std::vector<double> sum(dimension, 0.0);
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.back()))) word.pop_back();
    // A heading's "##" has already shrunk to nothing in the loop above; the second test drops
    // words such as "#tag".
    if (word.empty() || word[0] == '#') continue;
    // Seeding from the word gives it the same vector wherever it occurs. The distribution is also
    // made anew, since it may hold back a value that would leak into the next word.
    std::mt19937 gen(static_cast<std::uint32_t>(hash_of(word)));
    std::normal_distribution<double> normal;
    for (auto& x : sum) x += normal(gen);
  }
  double norm = 0;
  for (double x : sum) norm += x * x;
  norm = std::sqrt(norm);
  std::vector<float> out(dimension);
  for (std::size_t i = 0; i < dimension; ++i) out[i] = norm > 0 ? static_cast<float>(sum[i] / norm) : 0.0f;
  return out;
}

// Prefers phrases of the target's topic, falls back to those of any topic at lower confidence, and
// answers with a null anchor when the source holds none.
std::string scripted_anchor_reply(const TopicCorpus& corpus, const std::string& prompt) {
  const std::string source = between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
  const std::string title = between(prompt, "\nTitle: ", "\n");
  std::vector<const std::string*> fitting, any;
  for (std::size_t t = 0; t < corpus.phrases.size(); ++t) {
    // The added space keeps "Kayaking" from matching a title that begins with "Kayaking10".
    const bool target_topic = title.rfind(corpus.topic_names[t] + " ", 0) == 0;
    for (const auto& p : corpus.phrases[t]) {
      if (!stands_in(source, p)) continue;
      any.push_back(&p);
      if (target_topic) fitting.push_back(&p);
    }
  }
  const auto& pool = fitting.empty() ? any : fitting;
  if (pool.empty()) return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  // Hashing the whole prompt varies the choice between prompts, yet repeats it for the same prompt
  // within a run. The pool is not empty here, so the remainder is defined.
  const std::string& phrase = *pool[hash_of(prompt) % pool.size()];
  return nlohmann::json{{"anchor", phrase}, {"reasoning", "shared topic"}, {"confidence", fitting.empty() ? 0.6 : 0.85}}
      .dump();
}

}  // namespace orvane::bench
