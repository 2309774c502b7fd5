#pragma once
// A generated site for measuring the analysis: posts in known topic clusters whose text is drawn from
// per-topic vocabularies, a bag-of-words embedder that places texts with shared words close together, and
// a scripted chat model that answers the anchor prompt with a phrase taken from the source text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::bench {

struct CorpusPost {
  std::int64_t id = 0;
  std::size_t topic = 0;
  std::string title;
  std::string html;                 // what the crawl would have stored
  std::vector<std::string> chunks;  // the cleaned text, cut into chunks
  std::vector<std::int32_t> chunk_words;
  std::int32_t word_count = 0;
};

struct TopicCorpus {
  std::vector<std::string> topic_names;
  std::vector<std::vector<std::string>> phrases;  // per topic: two-word phrases of its vocabulary
  std::vector<CorpusPost> posts;
};

// `posts` posts over `topics` topics (post i has topic i % topics), deterministic for a seed. About one post
// in eight is short (60 words: a target, never a source), about one in six draws half its topic words from a
// second topic; some phrases stand inside existing links or image descriptions of the HTML, where no new link
// may go.
TopicCorpus make_topic_corpus(std::size_t posts, std::size_t topics, std::uint32_t seed);

// A unit vector of `dimension` floats: the sum of one pseudo-random vector per word of `text`.
std::vector<float> embed_text(const std::string& text, std::size_t dimension);

// The scripted model's answer to an anchor prompt: a phrase of `corpus` standing in the source text, one of
// the target's topic when there is one, else any; the "no good anchor" reply when none stands there.
std::string scripted_anchor_reply(const TopicCorpus& corpus, const std::string& prompt);

}  // namespace orvane::bench
