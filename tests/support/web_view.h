#pragma once

// The desktop host's web views, reached as any GTK code of the process could: by their window's title.

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "platform_linux/gtk/gtk_host.h"

namespace hv::testing {

// The window titled `title` and its web view, or nulls. On the loop's thread.
inline std::pair<GtkWindow*, WebKitWebView*> window_titled(const char* title) {
  std::pair<GtkWindow*, WebKitWebView*> found{nullptr, nullptr};
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_WINDOW(w->data) || g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), title) != 0) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = {GTK_WINDOW(w->data), WEBKIT_WEB_VIEW(child)};
  }
  g_list_free(windows);
  return found;
}

// Runs `body` as an async function in the page of the window titled `title`, from off the loop; its return
// value as text, or the failure's. Waits at most `limit` for it.
inline std::expected<std::string, std::string> run_in_page(platform::GtkHost& shell, std::string title,
                                                           std::string body, std::chrono::seconds limit) {
  using Done = std::shared_ptr<std::promise<std::expected<std::string, std::string>>>;
  auto done = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto future = done->get_future();
  shell.run_on_shell_thread([title = std::move(title), body = std::move(body), done] {
    WebKitWebView* view = window_titled(title.c_str()).second;
    if (view == nullptr) {
      done->set_value(std::unexpected("no window titled " + title));
      return;
    }
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*done)->set_value(std::unexpected(error != nullptr ? error->message : "no value"));
            if (error != nullptr) g_error_free(error);
            return;
          }
          gchar* text = jsc_value_to_string(value);
          (*done)->set_value(std::string(text));
          g_free(text);
          g_object_unref(value);
        },
        new Done(done));
  });
  if (future.wait_for(limit) != std::future_status::ready) return std::unexpected("no answer in time");
  return future.get();
}

}  // namespace hv::testing
