#include "platform_linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <string>

namespace hv::platform {

namespace {

constexpr char kAppName[] = "Halvorantis";

// Whether the server announces "body-markup"; a server that does not answer reads no markup.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// One attempt with the library's link to the server as it stands.
bool show_once(const std::string& summary, const std::string& body) {
  if (!notify_is_initted() && !notify_init(kAppName)) return false;
  std::string text = body;
  // A phone's text must not become links or images on a server that reads markup.
  if (server_reads_body_markup()) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    text = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  if (notification == nullptr) return false;
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(notification);
  return shown;
}

}  // namespace

NotifierAnswer LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  const std::string summary(title);
  const std::string text(body);
  if (show_once(summary, text)) return NotifierAnswer::Shown;
  // The library keeps its link to the server it first found; a server that went away, or one that came
  // after the link was made, is reached only by a new one.
  notify_uninit();
  return show_once(summary, text) ? NotifierAnswer::Shown : NotifierAnswer::Refused;
}

}  // namespace hv::platform
