// The embedded asset table, Brotli streams and request-path resolution (no window needed).
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shell/assets.hpp"

namespace orvane::shell {
namespace {

// Makes one Brotli stream for the tests. EXPECT is used because ASSERT needs a function that
// returns nothing.
std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  // size goes in as the room in the buffer and comes back as the length written, which the resize
  // then applies.
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Brotli, RoundTripsIncludingOutputsFarLargerThanTheStream) {
  const std::string small = "<!doctype html><div id=\"root\"></div>";
  // Three MiB of one repeated byte shrink to a very short stream, so the decoder can't rely on an
  // output buffer sized from its input.
  const std::string large(3 * 1024 * 1024, 'x');
  for (const std::string& text : {small, large, std::string()}) {
    auto stream = compress(text);
    auto out = brotli_decompress(stream);
    // Checked before the value is read. Empty text must also give a present, empty result, because
    // an absent one means a damaged stream.
    ASSERT_TRUE(out) << text.size();
    EXPECT_EQ(*out, text);
  }
}

TEST(Brotli, DamagedStreamsGiveNothing) {
  const std::string text(100000, 'a');
  auto stream = compress(text + "tail with other bytes 0123456789");
  ASSERT_GT(stream.size(), 8u);
  const std::vector<unsigned char> garbage = {'n', 'o', 't', ' ', 'b', 'r', 'o', 't', 'l', 'i'};
  auto truncated = std::vector<unsigned char>(stream.begin(), stream.end() - 3);
  auto trailing = stream;
  trailing.push_back(0);
  // Four kinds of damage: an end cut off, bytes that are no Brotli at all, an extra byte after a
  // complete stream, and no bytes. Even empty text has a stream of at least one byte, so the last
  // is damage too.
  const std::vector<std::vector<unsigned char>> damaged = {truncated, garbage, trailing, {}};
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(brotli_decompress(damaged[i]));
  }
}

// Provides a small asset table whose texts, streams and entries share the same positions. Tests
// change an entry by its index, so adding a file in the middle means adjusting indexes 3 and 6.
class ResolveAsset : public ::testing::Test {
 protected:
  struct File {
    std::string path;
    std::string text;
  };
  void SetUp() override {
    // Listed in byte order of the paths, the order that the embedded table is held to below. The
    // start page ends in 0xff, which is not valid UTF-8, to exercise the replacement in HTML.
    files_ = {{"/about.html", "<p>about</p>"},
              {"/assets/index-AbCd1234.css", "body{}"},
              {"/assets/index-AbCd1234.js", "console.log(1)"},
              {"/broken.js", ""},
              {"/docs/index.html", "<p>docs</p>"},
              {"/icon.svg", "<svg/>"},
              {"/index.html", "<!doctype html><div id=\"root\"></div>\xff"}};
    for (const auto& f : files_) streams_.push_back(compress(f.text));
    streams_[3] = {1, 2, 3};  // "/broken.js" holds a corrupt stream
    // Runs after the streams are complete and the corrupt one is in place, so that each entry is
    // made from the final bytes. The recorded size is that of the plain text.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      assets_.push_back({files_[i].path, streams_[i], files_[i].text.size()});
    }
  }
  // Builds the table anew on each call, so changes a test makes to assets_ take effect.
  std::optional<ResolvedAsset> resolve(std::string_view path) { return resolve_asset(AssetTable(assets_), path); }

  std::vector<File> files_;
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<EmbeddedAsset> assets_;
};

// The path is decoded and tidied, then tried as a file, with .html added, and as a folder with
// index.html; when nothing fits or the stream is corrupt, the start page is served. The type still
// follows the requested name: /missing.css gets the start page as text/css. Names are
// case-sensitive, and a query is not cut off, so /icon.svg?v=1 finds no file.
TEST_F(ResolveAsset, FindsFilesFallsBackAndTypesByTheRequestedName) {
  const struct {
    const char* request;
    const char* served;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/index%2ehtml", "/index.html", "text/html"},
      {"/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets/index-AbCd1234.css", "/assets/index-AbCd1234.css", "text/css"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/assets%5Cindex-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets\\index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript"},
      {"//assets//index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/./icon.svg", "/icon.svg", "image/svg+xml"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/sites", "/index.html", "text/html"},
      {"/ASSETS/index-AbCd1234.js", "/index.html", "text/javascript"},
      {"/missing.css", "/index.html", "text/css"},
      {"/broken.js", "/index.html", "text/javascript"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/icon.svg?v=1", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = resolve(c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->served_path, c.served);
    EXPECT_EQ(r->content_type, c.type);
  }
}

TEST_F(ResolveAsset, ServesDecompressedBytesWithInvalidUtf8ReplacedInHtmlOnly) {
  auto page = resolve("/");
  ASSERT_TRUE(page);
  // The single byte 0xff of the stored page has become the three bytes of U+FFFD.
  EXPECT_EQ(page->bytes, "<!doctype html><div id=\"root\"></div>\xEF\xBF\xBD");
  auto script = resolve("/assets/index-AbCd1234.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->bytes, "console.log(1)");
}

TEST_F(ResolveAsset, WithoutADecodableStartPageNothingIsServed) {
  // Index 6 is /index.html. With its stream corrupt there is no fallback left, yet an asset that
  // decodes by itself is still served.
  streams_[6] = {9, 9, 9};
  // The entry has to be given the new bytes as well, because SetUp filled it from the old stream.
  assets_[6].data = streams_[6];
  EXPECT_FALSE(resolve("/"));
  EXPECT_TRUE(resolve("/icon.svg"));
}

TEST(PercentDecode, DecodesValidEscapesKeepsOthersAndReplacesBadUtf8) {
  EXPECT_EQ(percent_decode_lossy("/a%20b%2Fc"), "/a b/c");
  // "zz" is not hexadecimal and "%4%" has only one digit, so the text passes through unchanged.
  EXPECT_EQ(percent_decode_lossy("%zz%4%"), "%zz%4%");
  EXPECT_EQ(percent_decode_lossy("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(percent_decode_lossy("%C3"), "\xEF\xBF\xBD");
  // These bytes would encode a surrogate, which UTF-8 forbids. Each of the three is replaced by
  // itself, while the lone lead byte above gives one replacement.
  EXPECT_EQ(percent_decode_lossy("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Checks the table built into the program and not the sample one: order, sizes and the references
// in the start page.
TEST(EmbeddedAssets, EveryStreamDecompressesToItsSizeAndTheStartPageNamesTheBundle) {
  const auto& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  std::set<std::string> paths;
  std::string previous;
  for (const auto& asset : table.entries()) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_EQ(asset.path.front(), '/');
    // Strictly less, so the paths are sorted and none occurs twice; the empty starting value comes
    // before the first path.
    EXPECT_LT(previous, asset.path);
    previous = asset.path;
    paths.insert(std::string(asset.path));
    auto bytes = brotli_decompress(asset.data);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), asset.size);
  }
  // Both dereferences hold here: the lookup was asserted at the top, and the loop has already
  // decompressed each entry.
  const auto start = *brotli_decompress(table.find("/index.html")->data);
  EXPECT_NE(start.find("id=\"root\""), std::string::npos);
  EXPECT_EQ(start.find("Content-Security-Policy"), std::string::npos);
  // Every root-relative reference of the start page is in the table.
  const std::regex ref(R"re((?:src|href)="(/[^"]*)")re");
  int scripts = 0, sheets = 0;
  for (std::sregex_iterator it(start.begin(), start.end(), ref), end; it != end; ++it) {
    const std::string path = (*it)[1];
    EXPECT_TRUE(paths.count(path)) << path;
    // ends_with adds 1 or 0, so a reference to another kind of file, such as an icon, counts
    // towards neither total.
    scripts += path.ends_with(".js");
    sheets += path.ends_with(".css");
  }
  // A table holding only the start page is accepted without a bundle. With more entries, the page
  // must name exactly one script and one style sheet.
  if (table.entries().size() > 1) {
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);
  }
}

}  // namespace
}  // namespace orvane::shell
