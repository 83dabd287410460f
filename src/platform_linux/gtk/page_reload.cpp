/*
 * Every reload the host asks for ends in reload(), which ends an unanswering web process first and
 * marks the reload as asked until loaded() clears the mark.
 */
#include "platform_linux/gtk/page_reload.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "host/host_lines.h"

namespace hv::platform {

bool is_reload_key(const GdkEventKey& key) {
  // Caps Lock is outside the default mask and lowering the keyval matches R, so Ctrl+R still
  // counts with it on, while Ctrl+Shift+R does not.
  const guint modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  if (key.keyval == GDK_KEY_F5) return modifiers == 0;
  return modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(key.keyval) == GDK_KEY_r;
}

void PageReload::key() {
  host::host_logger()->debug("window {} reloaded by a key", label_);
  reload();
}

void PageReload::unread(std::size_t bound) {
  // Once a reload is asked for, no second one is asked before the next load.
  if (asked_) return;
  host::host_logger()->warn("the page in window {} has left {} KiB of its messages unrun; loading it again",
                            label_, bound >> 10);
  reload();
}

// The engine finds a page's process does not answer a few seconds after it was sent something, the reload
// among them.
void PageReload::responsive_changed() {
  // Acts only while a reload waits and the process has stopped answering.
  if (!asked_ || webkit_web_view_get_is_web_process_responsive(view_)) return;
  host::host_logger()->warn(
      "the page of window {} does not answer; its web process is ended and the page loaded again", label_);
  reload();
}

void PageReload::reload() {
  asked_ = true;
  if (!webkit_web_view_get_is_web_process_responsive(view_)) webkit_web_view_terminate_web_process(view_);
  webkit_web_view_reload(view_);
}

}  // namespace hv::platform
