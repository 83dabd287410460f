// A window that offers the files named on its command line as a drag (text/uri-list), for tests that drop
// files on the program's windows. Its one window, titled "drag source", fills 200×200 at the screen's
// place (1500, 800); a drag started on it carries the files. It ends after a drop, or on SIGTERM.
// With HV_DRAG_STATUS naming a file, it appends "begin" when its drag starts and "accepted" when a target
// under the pointer takes the drag, so a test can release the button once the drop will land.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void status(const char* line) {
  const char* path = std::getenv("HV_DRAG_STATUS");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
  if (action != 0) status("accepted");
}

void on_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
  status("begin");
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (std::string& u : g_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri != nullptr) g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 1500, 800);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
