#include "pipeline/site_analysis_prompt.hpp"

#include <fmt/format.h>

namespace orvane::pipeline {

const std::string_view kSiteAnalysisPrompt =
    "You are analyzing a website to understand its type, audience, and content style. Based on sample content "
    "from the site, provide a structured analysis.\n"
    "\n"
    "Analyze the following aspects:\n"
    "1. **Site Type**: The primary category (blog, ecommerce, saas, documentation, portfolio, news, recipes, "
    "agency, directory, community, or mixed)\n"
    "2. **Niche**: The specific industry or topic focus (e.g., \"developer tools\", \"personal finance\", "
    "\"fitness\", \"B2B marketing\")\n"
    "3. **Audience**: Who the content is written for (e.g., \"developers\", \"small business owners\", "
    "\"beginners\", \"enterprise teams\")\n"
    "4. **Tone**: The writing style (e.g., \"technical\", \"casual\", \"formal\", \"conversational\", "
    "\"educational\")\n"
    "5. **Themes**: 3-5 main content themes or topics covered\n"
    "6. **Content Style**: Brief description of how content is structured (e.g., \"long-form tutorials with code "
    "examples\", \"short news updates\", \"product comparisons\")\n"
    "\n"
    "Respond with ONLY valid JSON in this exact format:\n"
    "{\n"
    "  \"site_type\": \"blog\",\n"
    "  \"niche\": \"web development\",\n"
    "  \"audience\": \"frontend developers\",\n"
    "  \"tone\": \"technical but approachable\",\n"
    "  \"themes\": [\"React\", \"JavaScript\", \"CSS\", \"performance optimization\"],\n"
    "  \"content_style\": \"in-depth tutorials with code examples and live demos\",\n"
    "  \"confidence\": 0.85\n"
    "}\n"
    "\n"
    "The confidence score (0-1) indicates how confident you are in the analysis based on the sample size and "
    "content clarity.";

std::string truncate_at_sentence(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // A character that crosses the limit is dropped whole.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::string_view beginning = text.substr(0, cut);
  if (auto stop = beginning.rfind(". "); stop != std::string_view::npos)
    return std::string(beginning.substr(0, stop + 1)) + "...";
  if (auto line = beginning.rfind('\n'); line != std::string_view::npos)
    return std::string(beginning.substr(0, line)) + "...";
  return std::string(beginning) + "...";
}

std::string format_post_sample(std::size_t number, const ProfileSample& sample) {
  return fmt::format("--- POST {} ---\nTitle: {}\nURL: {}\nType: {}\nContent:\n{}\n", number, sample.title,
                     sample.url, sample.post_type, truncate_at_sentence(sample.content, kSampleTextLimit));
}

std::string build_site_analysis_prompt(std::string_view site_name, const std::vector<ProfileSample>& samples) {
  std::string blocks;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) blocks += '\n';
    blocks += format_post_sample(i + 1, samples[i]);
  }
  return fmt::format("{}\n\n=== SITE: {} ===\n\n{}\n\n=== ANALYSIS (JSON only): ===", kSiteAnalysisPrompt, site_name,
                     blocks);
}

}  // namespace orvane::pipeline
