// The main window's grants and the link opener's URL scope (pure checks, no window).
#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/permissions.hpp"

namespace orvane::shell {
namespace {

// Table-driven checks of three decisions: which route a call from a page takes, which addresses
// the link opener may open, and which page URIs count as the application. The first two read the
// same main_window_permissions() value; the third depends only on the URI and an optional dev
// server address. The refused inputs matter most, since many differ from an admitted one by a
// single detail.
TEST(Permissions, RoutesApplicationCommandsUncheckedAndShellFunctionsByGrant) {
  const auto& p = main_window_permissions();
  // Names without the "shell:" prefix pass without a grant, even from the window "other". Prefixed
  // names need the exact label "main", the application origin and a grant together: "Main", Remote
  // and shell:updater.check each miss one and are refused.
  const struct {
    const char* name;
    const char* label;
    OriginKind origin;
    CallRoute route;
  } cases[] = {
      {"get_sites", "main", OriginKind::Application, CallRoute::ApplicationCommand},
      {"get_ai_settings", "other", OriginKind::Application, CallRoute::ApplicationCommand},
      {"install_update", "main", OriginKind::Application, CallRoute::ApplicationCommand},
      {"shell:event.listen", "main", OriginKind::Application, CallRoute::ShellFunction},
      {"shell:event.unlisten", "main", OriginKind::Application, CallRoute::ShellFunction},
      {"shell:process.restart", "main", OriginKind::Application, CallRoute::ShellFunction},
      {"shell:process.exit", "main", OriginKind::Application, CallRoute::ShellFunction},
      {"shell:opener.open_url", "main", OriginKind::Application, CallRoute::ShellFunction},
      {"shell:event.listen", "other", OriginKind::Application, CallRoute::Refused},
      {"shell:event.listen", "Main", OriginKind::Application, CallRoute::Refused},
      {"shell:event.listen", "main", OriginKind::Remote, CallRoute::Refused},
      {"shell:updater.check", "main", OriginKind::Application, CallRoute::Refused},
      {"shell:updater.download", "main", OriginKind::Application, CallRoute::Refused},
      {"shell:updater.install", "main", OriginKind::Application, CallRoute::Refused},
      {"shell:updater.download_and_install", "main", OriginKind::Application, CallRoute::Refused},
      {"shell:opener.open_path", "main", OriginKind::Application, CallRoute::Refused},
      {"shell:window.set_title", "main", OriginKind::Application, CallRoute::Refused},
      {"shell:", "main", OriginKind::Application, CallRoute::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.label);
    EXPECT_EQ(route_call(p, c.name, c.label, c.origin), c.route);
  }
  // The message carries the full command name, prefix included, and is compared word for word.
  EXPECT_EQ(acl_refusal("shell:updater.check"), "Command shell:updater.check not allowed by ACL");
}

TEST(Permissions, OpenerScopeAdmitsOnlyWebMailAndPhoneAddresses) {
  const auto& p = main_window_permissions();
  for (const char* url : {"https://example.com/", "http://example.com/x?y", "mailto:a@b.c", "tel:+123", "https://"}) {
    EXPECT_TRUE(opener_url_in_scope(p, url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "orvane://localhost/",
                          "httpx://x", "HTTPS://example.com/", " https://x", "", "data:text/html,x"}) {
    EXPECT_FALSE(opener_url_in_scope(p, url)) << url;
  }
}

TEST(Permissions, ApplicationUrisAreOursOnlyAndTheDevServerOnlyWhenConfigured) {
  const std::optional<std::string> none;
  const std::optional<std::string> dev = "http://localhost:1420/";
  // Unlike the opener's scope, scheme and host are compared here without regard to case, and the
  // path may be missing.
  EXPECT_TRUE(is_application_uri("orvane://localhost/index.html", none));
  EXPECT_TRUE(is_application_uri("ORVANE://LOCALHOST/x", none));
  EXPECT_TRUE(is_application_uri("orvane://localhost", none));
  // The host must match as a whole, so "localhost.evil" fails although it begins correctly, and
  // user information is refused even when empty.
  for (const char* uri : {"orvane://other/index.html", "orvane://localhost.evil/x", "orvane://user@localhost/",
                          "http://localhost:1420/", "about:blank", "file:///index.html", "orvane:/index.html", "",
                          // libcurl reads these as orvane://localhost; the web view's origin is neither.
                          "orvane:/localhost", "orvane:///localhost", "orvane://%6cocalhost/", "orvane://@localhost/",
                          "orvane://local host/", "orvane://localhost\\x/", "orvane://*/", "orvane://[zz]/"}) {
    EXPECT_FALSE(is_application_uri(uri, none)) << uri;
  }
  // The path plays no part in the match; scheme, host and port decide.
  EXPECT_TRUE(is_application_uri("http://localhost:1420/src/main.tsx", dev));
  EXPECT_FALSE(is_application_uri("http://localhost:1421/", dev));
  // Hosts are compared as text, not resolved, so the loopback address does not stand for
  // localhost.
  EXPECT_FALSE(is_application_uri("http://127.0.0.1:1420/", dev));
  // The port as a number: a leading zero names the same server, a port past 65535 none.
  EXPECT_TRUE(is_application_uri("http://localhost:01420/", dev));
  EXPECT_TRUE(is_application_uri("http://LOCALHOST:1420?x#y", dev));
  // Several of these would be normalised to the dev server's address by a browser's URL parser,
  // such as the single slash or the tab after the port; the check refuses them as written.
  for (const char* uri : {"http://localhost:99999/", "http://%6cocalhost:1420/", "http:/localhost:1420/",
                          "http://user@localhost:1420/", "http://localhost:1420\t/", "//localhost:1420/"})
    EXPECT_FALSE(is_application_uri(uri, dev)) << uri;
}

}  // namespace
}  // namespace orvane::shell
