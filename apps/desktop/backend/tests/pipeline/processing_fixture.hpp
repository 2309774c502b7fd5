#pragma once
// A private application with a loopback WordPress and a loopback OpenAI, and a command table whose
// processing runs use short limits and no sleeps. Posts reach the database through the real crawl.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "pipeline/processing_options.hpp"
#include "support/ai_fakes.hpp"
#include "support/crawl_fixture.hpp"

namespace orvane::testing {

// `n` words tagged with `tag`: "tag0 tag1 ...".
std::string words(int n, const std::string& tag = "w");
// A post body long enough to be processed.
std::string article_html(const std::string& tag);
// An OpenAI chat completion answering `text`.
FakeReply chat_reply(const std::string& text);
// An OpenAI embeddings reply with `count` vectors of `dimension` floats.
FakeReply embeddings_reply(std::size_t count, std::size_t dimension = 1536);
// An OpenAI 400 reply (a rejected input).
FakeReply bad_request_reply();

pipeline::ProcessingOptions fast_options();

class ProcessingFixture : public SiteFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The crawl and processing commands, the processing ones with `options`.
  void install(pipeline::ProcessingOptions options);
  // Stores the OpenAI key the fake expects.
  void store_key();
  // crawl_site through the dispatcher; fails the test when it fails.
  void crawl(const std::string& site_id);
  CommandAnswer process(const std::string& site_id);
  CommandAnswer call(const std::string& name, const nlohmann::json& args);

  std::vector<Report> process_events() const;
  // Requests the fake received on `path`.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::filesystem::path collection_dir(const std::string& site_id) const;
  void sql(const std::string& statement);

  OpenAiFake openai;
  std::unique_ptr<ScopedEnv> redirect;
  std::unique_ptr<ApiKeyStoreGuard> keys;
  std::unique_ptr<CommandTable> table;
};

}  // namespace orvane::testing
