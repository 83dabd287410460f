#pragma once

// The loads of a window's page that the desktop host asks for itself. With no browser menu, F5 and Ctrl+R are
// how a person leaves a page that went wrong without quitting the program, as in any app built on a web view;
// and a page that leaves the host's bound of its messages unrun (host/window_outbox.h) is loaded again,
// since the page is the program's own. Both load it the one way: a page whose script never returns never
// runs a reload (the engine sends it to the page's web process and waits), so such a process is ended, at
// once or as soon as the engine finds it does not answer, and the reload starts a new one. The new load
// starts clean, as every load does.

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

namespace hv::platform {

// F5, or Ctrl+R, with no other modifier.
bool is_reload_key(const GdkEventKey& key);

// One view's reloads, on GTK's thread; it lives no longer than its view.
class PageReload {
 public:
  // `label`, the window's, for the log, is kept by the caller as long as this.
  PageReload(WebKitWebView* view, const std::string& label) : view_(view), label_(label) {}

  // A reload key was pressed.
  void key();
  // The page has left `bound` bytes of its messages unrun: loaded again, once until its next load.
  void unread(std::size_t bound);
  // The view says whether its web process answers: one that does not while a reload is asked for is ended
  // and the reload made anew.
  void responsive_changed();
  // A new page is in the view.
  void loaded() { asked_ = false; }

 private:
  void reload();

  WebKitWebView* view_;
  const std::string& label_;
  bool asked_ = false;  // and no page loaded since
};

}  // namespace hv::platform
