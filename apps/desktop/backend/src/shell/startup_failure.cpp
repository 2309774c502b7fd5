#include "shell/startup_failure.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

namespace orvane::shell {

namespace {

constexpr const char* kTitle = "Orvane could not start";

#ifdef ORVANE_TESTING
// A test learns that the window is on the screen, and what it says, from the file named by
// ORVANE_TEST_STARTUP_FAILURE_SHOWN.
void report_shown(GtkWidget*, gpointer data) {
  const char* path = std::getenv("ORVANE_TEST_STARTUP_FAILURE_SHOWN");
  if (!path || !path[0]) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kTitle << "\n" << *static_cast<const std::string*>(data) << "\n";
}
#endif

}  // namespace

void show_startup_failure(const std::string& cause) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", kTitle);
  // Plain text, never markup: the cause carries outside text (a path, SQLite's message).
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cause.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
#ifdef ORVANE_TESTING
  g_signal_connect(dialog, "map", G_CALLBACK(report_shown), const_cast<std::string*>(&cause));
#endif
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace orvane::shell
