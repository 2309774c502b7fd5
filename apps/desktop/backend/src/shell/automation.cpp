#include "shell/automation.hpp"

#include <cstdio>

#include "logging/logger.hpp"
#include "shell/shell.hpp"
#include "shell/web_view.hpp"

namespace orvane::shell {

#ifdef ORVANE_TESTING
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<Shell*>(shell)->open_main_window(true)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  auto& s = *static_cast<Shell*>(shell);
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(s.context().package.version.c_str(), "%u.%u.%u", &major, &minor, &patch);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.context().package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

void enable_automation(Shell& shell, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  log::info("orvane_lib::shell", "Waiting for a WebDriver session");
}
#else
void enable_automation(Shell&, WebKitWebContext*) {}
#endif

}  // namespace orvane::shell
