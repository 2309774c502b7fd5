#pragma once
// The program's entry: logging, the shell with its plugins, setup hook and dispatcher, the event loop.
namespace orvane {
// Returns when the shell's event loop has ended. `--automation` lets a WebDriver session drive the window.
int run(int argc, char** argv);
}  // namespace orvane
