#pragma once
// WebDriver sessions (test builds only): WebKitWebDriver starts the application with
// `--automation`; each session's browsing context is a main window controlled by automation.
#include <webkit2/webkit2.h>

namespace orvane::shell {

class Shell;

// Allows automation on `context` and answers each session's request for a web view.
// Without test hooks compiled in it does nothing.
void enable_automation(Shell& shell, WebKitWebContext* context);

}  // namespace orvane::shell
