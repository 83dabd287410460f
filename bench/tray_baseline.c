// tray_baseline.c - a bare GTK 3 tray program (a baseline, not product code): an AppIndicator icon with a
// three-item menu and the GTK loop, nothing else. Its RSS is what the program's tray-only state (main window
// closed in lightweight tray mode) is measured against.
//
// Build: gcc -O2 tray_baseline.c -o tray_baseline $(pkg-config --cflags --libs gtk+-3.0 ayatana-appindicator3-0.1)
// Usage: tray_baseline ICON.png   (on a display, with a session bus)
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

static void quit(GtkMenuItem* item, gpointer data) {
  (void)item;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  AppIndicator* indicator =
      app_indicator_new("tray-baseline", argc > 1 ? argv[1] : "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  GtkWidget* menu = gtk_menu_new();
  const char* labels[] = {"Show", "Drop zone", "Quit"};
  for (int i = 0; i < 3; ++i) {
    GtkWidget* entry = gtk_menu_item_new_with_label(labels[i]);
    if (i == 2) g_signal_connect(entry, "activate", G_CALLBACK(quit), NULL);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_title(indicator, "tray baseline");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  return 0;
}
