/*
 * Has a chat model strip the noise from a post's Markdown and interprets its reply. clean_with_llm
 * first settles blank and short inputs by itself, then sends the prompt made by
 * build_cleaning_prompt. Callers must tell three outcomes apart: a text, no text because the post
 * is noise, and a provider error.
 */
#include "pipeline/cleaner.hpp"

#include "base/unicode_text.hpp"

namespace orvane::pipeline {

// The non-ASCII characters are written as UTF-8 byte escapes. The literal is split inside
// "Artículos" because a \x escape takes in every hex digit after it, and the c that follows is
// one. The closing word SKIP is compared in clean_with_llm, so both must change together.
const std::string_view CLEANING_SYSTEM_PROMPT =
    "You are cleaning WordPress content for semantic analysis. Your job is to remove noise while preserving the "
    "main article content. The content may be in ANY language \xE2\x80\x94 work with whatever language is present.\n"
    "\n"
    "Remove these types of noise (in any language):\n"
    "- WordPress shortcodes [like-this] or [shortcode attr=\"value\"]\n"
    "- Related posts sections (e.g., \"You might also like\", \"Articles similaires\", \"Art\xC3\xAD" "culos "
    "relacionados\")\n"
    "- Author bios and about sections at end of articles\n"
    "- Social share prompts (e.g., \"Share this post\", \"Partager\", \"Teilen\")\n"
    "- Navigation/menu text that leaked through\n"
    "- Repeated boilerplate (subscribe boxes, disclaimers, copyright notices, cookie banners)\n"
    "- Ad placeholders and sponsored content markers\n"
    "- Comment section remnants\n"
    "- Breadcrumb navigation text\n"
    "- Post metadata blocks (e.g., \"Posted by\", \"Publi\xC3\xA9 par\", \"Categoria:\")\n"
    "\n"
    "Keep (preserve markdown formatting exactly):\n"
    "- Main article headings (KEEP the # markdown syntax: #, ##, ###, etc.)\n"
    "- Paragraphs\n"
    "- Relevant lists and bullet points\n"
    "- Links within the content (preserve markdown link format)\n"
    "- Code blocks if technical content\n"
    "- Quotes and blockquotes that are part of the article\n"
    "- Tables with data\n"
    "\n"
    "IMPORTANT: You MUST preserve all heading structure. If the input has ## Heading, output must have ## Heading.\n"
    "IMPORTANT: Preserve the original language of the content. Do NOT translate anything.\n"
    "\n"
    "Return ONLY the cleaned markdown. Do not add any commentary or explanation.\n"
    "If the content is mostly noise with little actual article content, return exactly: SKIP";

std::string build_cleaning_prompt(std::string_view markdown) {
  std::string prompt;
  // The 64 spare bytes cover the 48 of the two framing strings, so the prompt is built in one
  // allocation.
  prompt.reserve(CLEANING_SYSTEM_PROMPT.size() + markdown.size() + 64);
  prompt += CLEANING_SYSTEM_PROMPT;
  prompt += "\n\n---\n\nINPUT MARKDOWN:\n\n";
  prompt += markdown;
  prompt += "\n\n---\n\nCLEANED MARKDOWN:";
  return prompt;
}

ai::AiResult<std::optional<std::string>> clean_with_llm(const ai::AiProvider& provider, const std::string& markdown,
                                                        std::stop_token stop) {
  // Comes before the length test, since a short blank text would otherwise be returned as content.
  if (text::trim_white_space(markdown).empty()) return std::optional<std::string>();
  if (markdown.size() < kMinCleanableBytes) return std::optional<std::string>(markdown);
  auto reply = provider.generate(build_cleaning_prompt(markdown), stop);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  const auto cleaned = text::trim_white_space(*reply);
  // The comparison is exact after trimming: "SKIP" with a line break around it means noise, while
  // "SKIP." would be returned as cleaned text.
  if (cleaned.empty() || cleaned == "SKIP") return std::optional<std::string>();
  // `cleaned` is a view into the reply, which ends with this function, so the text is copied.
  return std::optional<std::string>(std::string(cleaned));
}

}  // namespace orvane::pipeline
