// Another program on the clipboard: owns it with a text (optionally with the password managers' hint)
// until another owner takes it over, then exits. Prints "ready" once it owns the clipboard.
//   gtk_clipboard_owner TEXT [HINT]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string text;
std::string hint;

void give(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  if (info == 0) {
    gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
  } else {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(hint.data()), static_cast<gint>(hint.size()));
  }
}

void lost(GtkClipboard*, gpointer) {
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  text = argv[1];
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  if (argc > 2) {
    hint = argv[2];
    gtk_target_list_add(list, gdk_atom_intern("x-kde-passwordManagerHint", FALSE), 0, 1);
  }
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(board, table, static_cast<guint>(count), give, lost, nullptr)) return 3;
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
