#include "wordpress/permalink_index.hpp"

#include <gtest/gtest.h>

namespace orvane::wp {
namespace {

TEST(PermalinkKey, Normalisation) {
  EXPECT_EQ(permalink_key("https://Example.COM/Blog/Post/"), "example.com/Blog/Post");
  EXPECT_EQ(permalink_key("http://example.com:80/a#frag"), "example.com/a");
  EXPECT_EQ(permalink_key("HTTPS://example.com:443/"), "example.com");
  EXPECT_EQ(permalink_key("https://example.com"), "example.com");
  EXPECT_EQ(permalink_key("https://example.com/?p=12"), "example.com?p=12");
  EXPECT_EQ(permalink_key("https://example.com:8080/a/./b/../c/"), "example.com:8080/a/c");
  EXPECT_EQ(permalink_key("//example.com/a/"), "example.com/a");
  EXPECT_EQ(permalink_key("/relative"), std::nullopt);
  EXPECT_EQ(permalink_key("mailto:x@y"), std::nullopt);
}

TEST(ResolveReference, Forms) {
  const char* page = "https://example.com/blog/post/";
  EXPECT_EQ(resolve_reference("/about", page), "https://example.com/about");
  EXPECT_EQ(resolve_reference("other", page), "https://example.com/blog/post/other");
  EXPECT_EQ(resolve_reference("../sibling/", page), "https://example.com/blog/sibling/");
  EXPECT_EQ(resolve_reference("?page=2", page), "https://example.com/blog/post/?page=2");
  EXPECT_EQ(resolve_reference("//cdn.example.com/x", page), "https://cdn.example.com/x");
  EXPECT_EQ(resolve_reference("http://other.org/y", page), "http://other.org/y");
  EXPECT_EQ(resolve_reference("x", "not a url"), std::nullopt);
}

TEST(PermalinkIndex, FindsTheTarget) {
  PermalinkIndex index;
  index.add("https://example.com/hello-world/", 1);
  index.add("https://example.com/about/", 2);
  index.add("https://example.com/about/", 3);  // the first id stays
  index.add("not a permalink", 4);
  const char* page = "https://example.com/hello-world/";
  EXPECT_EQ(index.find("http://EXAMPLE.com/about", page), 2);
  EXPECT_EQ(index.find("/about/#team", page), 2);
  EXPECT_EQ(index.find("../about/", page), 2);
  EXPECT_EQ(index.find("/hello-world", page), 1);
  EXPECT_EQ(index.find("/missing/", page), std::nullopt);
  EXPECT_EQ(index.find("https://other.org/about/", page), std::nullopt);
  EXPECT_EQ(index.size(), 2u);
}

}  // namespace
}  // namespace orvane::wp
