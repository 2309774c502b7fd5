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
  // Escapes: one spelling whether lower-case, upper-case or raw UTF-8; unreserved ones decoded.
  EXPECT_EQ(permalink_key("https://example.com/%d0%bf%d1%80/"), "example.com/%D0%BF%D1%80");
  EXPECT_EQ(permalink_key("https://example.com/%D0%BF%D1%80"), "example.com/%D0%BF%D1%80");
  EXPECT_EQ(permalink_key("https://example.com/\xd0\xbf\xd1\x80/"), "example.com/%D0%BF%D1%80");
  EXPECT_EQ(permalink_key("https://example.com/%7euser/a%2Db?q=%41"), "example.com/~user/a-b?q=A");
  EXPECT_EQ(permalink_key("https://example.com/100%/x%2f"), "example.com/100%/x%2F");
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
  index.add("https://example.com/%d0%bf%d1%80%d0%b8%d0%b2%d0%b5%d1%82/", 5);
  EXPECT_EQ(index.find("/\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/", page), 5);
  EXPECT_EQ(index.find("https://example.com/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82", page), 5);
  EXPECT_EQ(index.find("https://other.org/about/", page), std::nullopt);
  EXPECT_EQ(index.size(), 3u);
}

}  // namespace
}  // namespace orvane::wp
