// The main window and the application origin, in a real window under the test display.
#include <gtk/gtk.h>

#include "shell/app_context.hpp"
#include "window_fixture.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Checks the application's window in a live GTK session and the start page its web view loads.
// Tests take the window from the fixture's host() and poll with run_until, because mapping and
// resizing take effect only once the display server has answered. The first two read geometry back
// from GTK; the last runs a script inside the page through page() and checks the JSON it returns.
class MainWindowTest : public ShellWindowTest {};

TEST_F(MainWindowTest, OpensCentredWithTitleSizeAndIcon) {
  GtkWindow* w = host().window();
  EXPECT_STREQ(gtk_window_get_title(w), "Orvane - AI Internal Linking for WordPress");
  // The monitor lookup and the position below need the widget's GdkWindow on screen, so the test
  // stops here if mapping never happens.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  int width = 0, height = 0;
  ASSERT_TRUE(run_until([&] {
    gtk_window_get_size(w, &width, &height);
    return width == 1200 && height == 800;
  })) << width << "x" << height;
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));

  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
  GdkRectangle monitor;
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_screen_get_display(screen),
                                                              gtk_widget_get_window(GTK_WIDGET(w))),
                           &monitor);
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  // Centring is relative to the monitor's own origin, which need not be 0,0 with several monitors.
  // On a 1920x1080 monitor at the origin this expects x = 360 and y = 140, give or take one pixel.
  EXPECT_NEAR(x, monitor.x + (monitor.width - 1200) / 2, 1);
  EXPECT_NEAR(y, monitor.y + (monitor.height - 800) / 2, 1);

  GdkPixbuf* icon = gtk_window_get_icon(w);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
}

TEST_F(MainWindowTest, CannotBeMadeSmallerThanTheMinimumButHasNoMaximum) {
  GtkWindow* w = host().window();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  gtk_window_resize(w, 400, 300);
  int width = 0, height = 0;
  // It lands on its minimum, however long a loaded display server takes to apply the resize.
  run_until([&] {
    gtk_window_get_size(w, &width, &height);
    return width == 800 && height == 600;
  });
  // The result of run_until is dropped above, so a timeout shows up here with the size the window
  // really had.
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  // Larger than the 1200x800 the window opens with in both directions, so a maximum equal to the
  // opening size would fail here.
  gtk_window_resize(w, 1500, 950);
  EXPECT_TRUE(run_until([&] {
    gtk_window_get_size(w, &width, &height);
    return width == 1500 && height == 950;
  })) << width << "x" << height;
}

TEST_F(MainWindowTest, ServesTheStartPageAndAssetsWithTheirContentTypesAndNoPolicy) {
  EXPECT_EQ(uri(), "orvane://localhost/index.html");
  // An encoded dot and an unknown path must both answer with the start page itself, status 200
  // included. A link or script missing from the page leaves its key out of the result.
  auto r = page(R"(
    const out = {origin: location.origin, secure: isSecureContext, root: !!document.getElementById('root')};
    for (const p of ['/', '/index.html', '/index%2Ehtml', '/no-such-page']) {
      const res = await fetch(p);
      out[p] = {status: res.status, type: res.headers.get('content-type'),
                csp: res.headers.get('content-security-policy'), html: (await res.text()).includes('id="root"')};
    }
    const refs = {script: document.querySelector('script[type=module]')?.getAttribute('src'),
                  sheet: document.querySelector('link[rel=stylesheet]')?.getAttribute('href'),
                  icon: document.querySelector('link[rel=icon]')?.getAttribute('href')};
    for (const [kind, p] of Object.entries(refs)) {
      if (p) out[kind] = (await fetch(p)).headers.get('content-type');
    }
    return out;)");
  ASSERT_TRUE(r) << "no result";
  EXPECT_EQ((*r)["origin"], "orvane://localhost");
  EXPECT_EQ((*r)["secure"], true);
  EXPECT_EQ((*r)["root"], true);
  for (const char* p : {"/", "/index.html", "/index%2Ehtml", "/no-such-page"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ((*r)[p]["status"], 200);
    EXPECT_EQ((*r)[p]["type"], "text/html");
    // headers.get() gives null for an absent header, which arrives here as JSON null.
    EXPECT_TRUE((*r)[p]["csp"].is_null());
    EXPECT_EQ((*r)[p]["html"], true);
  }
  // A build without the interface embeds only a placeholder start page.
  const std::pair<const char*, const char*> typed[] = {
      {"script", "text/javascript"}, {"sheet", "text/css"}, {"icon", "image/svg+xml"}};
  for (const auto& [kind, type] : typed) {
    if (r->contains(kind)) {
      EXPECT_EQ((*r)[kind], type) << kind;
    }
  }
}

}  // namespace
}  // namespace orvane::testing
