#include "platform_linux/gtk/gtk_host.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/peer_text.h"
#include "base/utf8.h"
#include "host/host_lines.h"
#include "host/page_session.h"
#include "platform/working_set.h"
#include "platform_linux/gdk_display_loss.h"
#include "platform_linux/gtk/page_reload.h"
#include "platform_linux/render_node.h"

namespace hv::platform {

using host::ClientLine;
using host::host_logger;
using host::HostLine;
using host::parse_client_line;

namespace {

constexpr char kScheme[] = "halvorantis";
constexpr std::string_view kOrigin = "halvorantis://localhost/";
constexpr char kMessageHandler[] = "halvorantis";
// The one menu a right click shows: in a text field, its edit actions.
constexpr std::pair<WebKitContextMenuAction, const char*> kTextFieldMenu[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cắt"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Sao chép"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Dán"},
};
constexpr std::size_t kMaxSocketLine = 4096;
// The tray host's bus name, and how long after it is there an indicator has to register with it (it takes
// milliseconds) before it is made again, at most this many times.
constexpr char kTrayHost[] = "org.kde.StatusNotifierWatcher";
constexpr guint kTrayRegistrationSeconds = 5;
constexpr int kTrayRemakes = 3;
// How long after the last window closed the idle program trims itself: once the close has settled, and again
// once the engine has let go of the JavaScript context it keeps for the pages' messages, which it does 10 s
// after the last message (its code, some 5 MiB, is read back in for that).
constexpr guint kTrimSeconds[] = {3, 12};

bool is_our_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kOrigin);
}

// The last press of the first button on a view, for a page's start_dragging.
struct Press {
  int button = 0;
  int x_root = 0;
  int y_root = 0;
  guint32 time = 0;
};

// A window and the page in its view.
struct Window final : host::PageSession {
  Window(GtkHost::Impl& host, std::string label, std::uint64_t generation, WebKitWebView* view);

  void write(std::vector<host::WindowOutbox::Text> batch) override;
  std::shared_ptr<InvokeReply> reply(std::uint64_t id) override;
  void window_operation(std::string_view command) override;
  // The page has let its bound of scripts pile up unrun (it runs them more slowly than they come, or its
  // script hangs): it is loaded again, and the new page starts with a fresh state.
  void not_reading() override;
  // The last script of a batch has run (or was dropped): the page has taken the batch. One handed to the
  // page before a load is no concern of the page loaded since.
  void script_done(std::uint64_t load) {
    if (load == loads) taken();
  }
  void loaded() {
    ++loads;
    reload.loaded();
    page_loaded();
  }

  GtkHost::Impl& owner;
  std::uint64_t generation = 0;
  std::uint64_t loads = 0;  // pages loaded in the view so far
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PageReload reload;
  Press press;
};

}  // namespace

struct GtkHost::Impl {
  // Held while the host lives, for what may call back after it (ScriptContext).
  std::shared_ptr<void> alive = std::make_shared<int>(0);
  GtkHostSettings settings;
  DesktopPage page;
  host::PageRules rules;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::uint64_t generations = 0;
  std::optional<int> exit_code;
  AppIndicator* indicator = nullptr;
  std::string tray_id;
  // What the tray is made from again when an indicator misses the tray host (see make_indicator).
  TraySpec tray;
  std::string tray_icon;
  bool tray_registered = false;
  int tray_remakes = 0;
  // Whether the bus has said, once, if a tray host is there.
  bool tray_host_told = false;
  guint tray_host_watch = 0;
  GDBusConnection* session_bus = nullptr;
  int socket_fd = -1;

  // Calls handed to the loop from any thread, run in order.
  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;

  void post(std::function<void()> call) {
    bool first = false;
    {
      std::lock_guard lock(posted_mutex);
      first = posted.empty();
      posted.push_back(std::move(call));
    }
    if (first) g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::run_posted, this, nullptr);
  }

  static gboolean run_posted(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    while (true) {
      std::function<void()> call;
      {
        std::lock_guard lock(self->posted_mutex);
        if (self->posted.empty()) return G_SOURCE_REMOVE;
        call = std::move(self->posted.front());
      }
      call();
      {
        std::lock_guard lock(self->posted_mutex);
        self->posted.pop_front();
        if (self->posted.empty()) return G_SOURCE_REMOVE;
      }
    }
  }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Hands one of our JSON texts to the page; `done`, when given, is called once the script has run.
  static void deliver(Window& w, std::string_view json_text, GAsyncReadyCallback done = nullptr,
                      gpointer done_data = nullptr) {
    const std::string script =
        fmt::format("window.__halvorantis&&window.__halvorantis.receive({});", json_text);
    webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, done, done_data);
  }

  // Runs `call` on the loop with the window `label` when it is still the one of `generation`.
  template <class Call>
  void on_window(const std::string& label, std::uint64_t generation, Call call) {
    post([this, label, generation, call = std::move(call)]() mutable {
      Window* w = find(label);
      if (w != nullptr && w->generation == generation) call(*w);
    });
  }

  void request_exit(int code) {
    host_logger()->debug("exit with code {} requested", code);
    if (rules.hooks != nullptr && rules.hooks->exit_requested()) {
      exit_code = code;
      gtk_main_quit();
    }
  }

  std::expected<void, std::string> create(const WindowSpec& spec);
  // The web views' context (and its web and network processes), made for the first window and let go with
  // the last, so a program left with only its tray holds no web engine.
  void make_context();
  void release_context();
  bool make_indicator();
  // Checks, kTrayRegistrationSeconds from now, that the indicator reached the tray host.
  void schedule_tray_check();
  void check_tray_registered();
  // No tray host when the program starts: said once, with the way back to a closed main window.
  void no_tray_host_at_start();
  void destroyed(const std::string& label, std::uint64_t generation);
  // A window was hidden or went. Once none is shown, the hidden ones go too when the core lets them, so the
  // web context goes with the last (looked at on the loop, after what was already handed to it).
  void let_go_if_none_shown();
  void on_message(Window& w, std::string_view text);
  void serve_scheme(WebKitURISchemeRequest* request);
  void listen_socket();
  void show_main_for_second_copy();
};

namespace {

// Answers one page call, from any thread, once.
class PageReply final : public InvokeReply {
 public:
  PageReply(GtkHost::Impl& host, std::string label, std::uint64_t generation, std::uint64_t id)
      : host_(host), label_(std::move(label)), generation_(generation), id_(id) {}
  void resolve(std::string value_json) override {
    if (answered_.exchange(true)) return;
    host_.on_window(label_, generation_,
                    [id = id_, value = std::move(value_json)](Window& w) { w.answer(id, value); });
  }
  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    host_.on_window(label_, generation_, [line = host::answer_err_line(id_, message)](Window& w) mutable {
      w.send(std::move(line));
    });
  }

 private:
  GtkHost::Impl& host_;
  std::string label_;
  std::uint64_t generation_;
  std::uint64_t id_;
  std::atomic<bool> answered_{false};
};

struct SignalContext {
  GtkHost::Impl* host;
  std::string label;
  std::uint64_t generation;
};

Window* window_of(const SignalContext* c) {
  Window* w = c->host->find(c->label);
  return w != nullptr && w->generation == c->generation ? w : nullptr;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* c = static_cast<SignalContext*>(data);
  host_logger()->debug("close requested for window {}", c->label);
  if (c->host->rules.hooks->close_requested(c->label)) {
    host_logger()->debug("window {} destroyed", c->label);
    return FALSE;  // the window is destroyed
  }
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* c = static_cast<SignalContext*>(data);
  c->host->destroyed(c->label, c->generation);
}

// Whoever hid it: the core, GTK, or the page itself ("plugin:window|hide").
void on_hide(GtkWidget*, gpointer data) {
  static_cast<SignalContext*>(data)->host->let_go_if_none_shown();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_our_page(webkit_uri_request_get_uri(request))) {
      host_logger()->warn("a page tried to leave the program's pages; refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the view's own decision
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* c = static_cast<SignalContext*>(data);
  Window* w = window_of(c);
  if (w == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  c->host->on_message(*w, message);
}

// The window is the program's, not a browser: a right click shows none of the engine's own menu (Back,
// Forward, Stop, Reload), whose reload would start the page over from under the program. A text field keeps
// its cut, copy and paste, in the page's language; the engine's own actions do the work.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu at all
  webkit_context_menu_remove_all(menu);
  for (const auto& [action, label] : kTextFieldMenu) {
    webkit_context_menu_append(menu,
                               webkit_context_menu_item_new_from_stock_action_with_label(action, label));
  }
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!is_reload_key(*event)) return FALSE;
  Window* w = window_of(static_cast<SignalContext*>(data));
  if (w == nullptr) return FALSE;
  w->reload.key();
  return TRUE;
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
  if (Window* w = window_of(static_cast<SignalContext*>(data))) w->reload.responsive_changed();
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* c = static_cast<SignalContext*>(data);
  if (Window* w = window_of(c); w != nullptr && event->type == GDK_BUTTON_PRESS) {
    w->press = Press{static_cast<int>(event->button), static_cast<int>(event->x_root),
                     static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// File drags are the window's: the page never sees them.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(drag)) return FALSE;
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(drag)) return FALSE;
  gtk_drag_get_data(widget, drag, uri_list_atom(), time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer) {
  if (offers_uri_list(drag)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer user) {
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* c = static_cast<SignalContext*>(user);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file == nullptr) continue;
    paths.push_back(base::to_utf8_lossy(file));
    g_free(file);
  }
  g_strfreev(uris);
  gtk_drag_finish(drag, TRUE, FALSE, time);
  host_logger()->debug("{} path(s) dropped on window {}", paths.size(), c->label);
  c->host->rules.hooks->files_dropped(c->label, paths);
}

// A new page in the view holds nothing the window's previous page was sent.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (Window* w = window_of(static_cast<SignalContext*>(data))) w->loaded();
}

// The window and page load a batch's last script went to. The view may report a script dropped after its
// host is gone (a view outlives it until the engine lets go of it): `alive` says whether the host is there.
struct ScriptContext {
  std::weak_ptr<void> alive;
  GtkHost::Impl* host;
  std::string label;
  std::uint64_t generation;
  std::uint64_t load;
};

void on_batch_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptContext> c(static_cast<ScriptContext*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (c->alive.expired()) return;
  Window* w = c->host->find(c->label);
  if (w != nullptr && w->generation == c->generation) w->script_done(c->load);
}

void free_context(gpointer data, GClosure*) {
  delete static_cast<SignalContext*>(data);
}

template <class F>
void connect(gpointer instance, const char* signal, F handler, GtkHost::Impl* host, const Window& w) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler),
                        new SignalContext{host, w.label(), w.generation}, &free_context,
                        static_cast<GConnectFlags>(0));
}

}  // namespace

std::expected<void, std::string> GtkHost::Impl::create(const WindowSpec& spec) {
  if (windows.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists");
  if (context == nullptr) make_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto w = std::make_unique<Window>(*this, spec.label, ++generations,
                                    WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                 "user-content-manager", content, nullptr)));
  g_object_unref(content);
  connect(content, "script-message-received::halvorantis", on_script_message, this, *w);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  connect(w->view, "button-press-event", on_button_press, this, *w);
  connect(w->view, "drag-motion", on_drag_motion, this, *w);
  connect(w->view, "drag-drop", on_drag_drop, this, *w);
  connect(w->view, "drag-leave", on_drag_leave, this, *w);
  connect(w->view, "drag-data-received", on_drag_data_received, this, *w);
  connect(w->view, "load-changed", on_load_changed, this, *w);
  connect(w->view, "notify::is-web-process-responsive", on_responsive_changed, this, *w);

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, spec.title.c_str());
  const int width = static_cast<int>(spec.width);
  const int height = static_cast<int>(spec.height);
  if (spec.resizable) {
    gtk_window_set_default_size(w->window, width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
  }
  gtk_window_set_resizable(w->window, spec.resizable);
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_width.value_or(0));
    hints.min_height = static_cast<int>(spec.min_height.value_or(0));
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, spec.decorations);
  gtk_window_set_keep_above(w->window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(w->window, spec.focus);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  connect(w->window, "delete-event", on_delete, this, *w);
  connect(w->window, "destroy", on_destroy, this, *w);
  connect(w->window, "hide", on_hide, this, *w);
  connect(w->window, "key-press-event", on_key_press, this, *w);

  const std::string uri = std::string(kOrigin) + spec.url;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  Window& made = *w;
  windows.emplace(spec.label, std::move(w));
  host_logger()->debug("window {} created", spec.label);
  if (spec.visible) {
    gtk_widget_show(GTK_WIDGET(made.window));
    if (spec.focus) gtk_window_present(made.window);
  }
  return {};
}

void GtkHost::Impl::destroyed(const std::string& label, std::uint64_t generation) {
  auto it = windows.find(label);
  if (it == windows.end() || it->second->generation != generation) return;
  windows.erase(it);
  host_logger()->debug("window {} gone", label);
  if (!windows.empty()) {
    let_go_if_none_shown();
    return;
  }
  release_context();
  host_logger()->debug("last window closed: exit requested");
  if (rules.hooks->exit_requested()) {
    exit_code = 0;
    gtk_main_quit();
  }
}

void GtkHost::Impl::let_go_if_none_shown() {
  // A host being taken down (its hooks gone) destroys its windows itself.
  if (rules.hooks == nullptr) return;
  post([this] {
    if (rules.hooks == nullptr || windows.empty()) return;
    std::vector<GtkWidget*> hidden;
    for (auto& [label, w] : windows) {
      if (gtk_widget_get_visible(GTK_WIDGET(w->window))) return;
      hidden.push_back(GTK_WIDGET(w->window));
    }
    if (!rules.hooks->hidden_windows_may_go()) return;
    host_logger()->debug("no window shown: the {} hidden one(s) let go", hidden.size());
    for (GtkWidget* window : hidden) gtk_widget_destroy(window);
  });
}

void GtkHost::Impl::on_message(Window& w, std::string_view text) {
  // Only a page of ours may drive the program.
  if (!is_our_page(webkit_web_view_get_uri(w.view))) {
    host_logger()->warn("a message from a page that is not the program's; ignored");
    return;
  }
  w.message(text);
}

namespace {

Window::Window(GtkHost::Impl& host, std::string label, std::uint64_t generation, WebKitWebView* view)
    : PageSession(host.rules, std::move(label)),
      owner(host),
      generation(generation),
      view(view),
      reload(view, this->label()) {}

void Window::write(std::vector<host::WindowOutbox::Text> batch) {
  // The view runs its scripts in order: once the last has run, all have. It holds its own copy of each.
  for (std::size_t i = 0; i + 1 < batch.size(); ++i) GtkHost::Impl::deliver(*this, *batch[i]);
  GtkHost::Impl::deliver(*this, *batch.back(), &on_batch_script_done,
                         new ScriptContext{owner.alive, &owner, label(), generation, loads});
}

void Window::not_reading() {
  reload.unread(owner.settings.max_unread_bytes);
}

std::shared_ptr<InvokeReply> Window::reply(std::uint64_t id) {
  return std::make_shared<PageReply>(owner, label(), generation, id);
}

void Window::window_operation(std::string_view command) {
  if (command == "plugin:window|hide") {
    gtk_widget_hide(GTK_WIDGET(window));
  } else if (command == "plugin:window|start_dragging") {
    if (press.button != 0)
      gtk_window_begin_move_drag(window, press.button, press.x_root, press.y_root, press.time);
  } else if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

}  // namespace

void GtkHost::Impl::serve_scheme(WebKitURISchemeRequest* request) {
  const std::string_view uri(webkit_uri_scheme_request_get_uri(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> body;
  std::string key;
  if (uri.starts_with(kOrigin) && path != nullptr) {
    key = path;
    if (key.empty() || key == "/") key = "/index.html";
    body = page.file(key);
  }
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  const std::string type(host::content_type_of(key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page.policy(key).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A second copy says {"host":"show-main"} and goes; any other line is refused. One short line per client.
void GtkHost::Impl::listen_socket() {
  std::thread([this, fd = socket_fd] {
    while (true) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      timeval timeout{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::string line;
      char buffer[512];
      while (line.size() < kMaxSocketLine && line.find('\n') == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(client);
      if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
      ClientLine parsed = parse_client_line(line);
      auto* host_line = std::get_if<HostLine>(&parsed);
      if (host_line != nullptr && host_line->action == HostLine::Action::ShowMain) {
        post([this] { show_main_for_second_copy(); });
      } else {
        host_logger()->warn("a line on the local socket that this host does not take; refused");
      }
    }
  }).detach();
}

// What the tray's "show" item does: the main window comes forward, built again when it was let go (light tray
// mode). Without a tray host, starting the program again is the only way back to it.
void GtkHost::Impl::show_main_for_second_copy() {
  if (rules.hooks == nullptr) return;
  host_logger()->debug("second copy: tray item `show`");
  rules.hooks->tray_menu_item("show");
}

void GtkHost::Impl::make_context() {
  context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_scheme(request); },
      this, nullptr);
  // Secure, so the pages get what needs a secure context (WebCodecs among them).
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kScheme);
  host_logger()->debug("web context made");
}

void GtkHost::Impl::release_context() {
  if (context == nullptr) return;
  // The closing window's view holds the context until it is finalised, after this.
  g_object_unref(context);
  context = nullptr;
  host_logger()->debug("web context let go");
  // Once the view and the web process are gone and the close has settled, the program, now only its tray,
  // gives back what the engine freed and the pages of the engine's code it no longer runs (read again
  // should a window open).
  for (guint seconds : kTrimSeconds) {
    g_timeout_add_seconds(
        seconds,
        [](gpointer data) -> gboolean {
          if (static_cast<Impl*>(data)->context == nullptr) {
            trim_working_set();
            host_logger()->debug("working set trimmed");
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

namespace {

// Without a render node everything is drawn on the CPU anyway, yet GDK (finding its visuals) and the web
// engine (looking for a GPU to share buffers with) would each start the GL driver to learn that: Mesa's
// software rasteriser and its LLVM, some 9 MiB of relocated data that stays for the program's life, also when
// only the tray is left. Tell them up front: GDK without GL, the engine's pages drawn into shared memory, and
// a render device named so the engine does not ask EGL for one (with shared memory it opens none). A setting
// of the user's own stands. Changes the environment: before any other thread runs.
void skip_gl_without_render_node() {
  if (has_render_node()) return;
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none", 0);
}

}  // namespace

bool open_gtk_display(DisplayGone gone) {
  static const bool opened = [&gone] {
    skip_gl_without_render_node();
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // From here on a display that goes away leaves this thread where it met the break, once `gone` is told:
    // the windows live on the display, and the thread cannot go back to GDK.
    if (DisplayLoss* loss = gdk_display_loss(); loss != nullptr && gone) {
      loss->end_with([gone = std::move(gone), why = loss->why()] { gone(why); });
    }
    // GTK's context is this thread's from here on: work that another thread hands to it (the clipboard's)
    // waits for this thread's loop, never runs on that thread because the loop has not started yet.
    g_main_context_acquire(g_main_context_default());
    return true;
  }();
  return opened;
}

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkHost::~GtkHost() {
  Impl& d = *impl_;
  if (d.socket_fd >= 0) ::shutdown(d.socket_fd, SHUT_RDWR);
  // Nothing may reach this host once it is gone: not its posted calls or signal handlers on the loop, not
  // its windows' pages asking for files.
  d.rules.hooks = nullptr;
  while (g_source_remove_by_user_data(&d)) {
  }
  if (d.tray_host_watch != 0) g_bus_unwatch_name(d.tray_host_watch);
  if (d.indicator != nullptr) g_object_unref(d.indicator);
  if (d.session_bus != nullptr) g_object_unref(d.session_bus);
  auto windows = std::move(d.windows);
  d.windows.clear();
  for (auto& [label, w] : windows) gtk_widget_destroy(GTK_WIDGET(w->window));
  if (d.context != nullptr) g_object_unref(d.context);
}

std::expected<std::unique_ptr<GtkHost>, std::string> GtkHost::create(GtkHostSettings settings,
                                                                     DesktopPage page) {
  if (!open_gtk_display()) return std::unexpected(std::string("cannot open a display"));
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->page = std::move(page);
  impl->rules.refusal = impl->page.refusal;
  // The view runs the scripts it is handed in order and reports each batch's last one in that order.
  impl->rules.batches_on_way = SIZE_MAX;
  impl->rules.max_unread_bytes = impl->settings.max_unread_bytes;

  const std::filesystem::path& path = impl->settings.socket_path;
  std::error_code removed;
  if (std::filesystem::is_socket(std::filesystem::symlink_status(path, removed))) {
    std::filesystem::remove(path, removed);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    return std::unexpected(fmt::format("the host socket's path is too long: {}", path.native()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("cannot open the host socket"));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot listen on the host socket {}", path.native()));
  }
  impl->socket_fd = fd;
  return std::unique_ptr<GtkHost>(new GtkHost(std::move(impl)));
}

std::expected<int, std::string> GtkHost::run(ShellHooks& hooks) {
  Impl& d = *impl_;
  d.rules.hooks = &hooks;
  d.listen_socket();
  if (d.settings.quit_on_signals) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            host_logger()->debug("signal: tray item `quit`");
            static_cast<Impl*>(data)->rules.hooks->tray_menu_item("quit");
            return G_SOURCE_CONTINUE;
          },
          &d);
    }
  }
  if (d.settings.main_window) (void)d.create(*d.settings.main_window);
  std::expected<void, std::string> setup = hooks.setup();
  if (!setup) return std::unexpected(std::move(setup.error()));
  gtk_main();
  std::error_code removed;
  if (std::filesystem::is_socket(std::filesystem::symlink_status(d.settings.socket_path, removed))) {
    std::filesystem::remove(d.settings.socket_path, removed);
  }
  return d.exit_code.value_or(0);
}

void GtkHost::hand_out(std::shared_ptr<const host::Emission> emission) {
  impl_->post([d = impl_.get(), emission = std::move(emission)] {
    for (auto& [label, w] : d->windows) w->take(emission);
  });
}

namespace {

// A chosen file's local path; a choice that is no local file (a remote location) is an error text.
PickedEntry picked_path(GFile* file) {
  char* path = g_file_get_path(file);
  if (path == nullptr) {
    char* uri = g_file_get_uri(file);
    std::string text = fmt::format("not a local file: {}", uri != nullptr ? uri : "");
    g_free(uri);
    return std::unexpected(std::move(text));
  }
  std::string out(path);
  g_free(path);
  return out;
}

// Shows a native chooser on the loop's thread and waits for the user; none when cancelled.
std::optional<std::vector<PickedEntry>> run_chooser(GtkHost& host, GtkFileChooserAction action, bool many) {
  std::promise<std::optional<std::vector<PickedEntry>>> answer;
  auto chosen = answer.get_future();
  host.run_on_shell_thread([&answer, action, many] {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), many);
    std::optional<std::vector<PickedEntry>> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      result.emplace();
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
      for (GSList* f = files; f != nullptr; f = f->next) result->push_back(picked_path(G_FILE(f->data)));
      g_slist_free_full(files, g_object_unref);
    }
    g_object_unref(chooser);
    answer.set_value(std::move(result));
  });
  return chosen.get();
}

}  // namespace

std::optional<std::vector<PickedEntry>> GtkHost::pick_files() {
  return run_chooser(*this, GTK_FILE_CHOOSER_ACTION_OPEN, true);
}

std::optional<PickedEntry> GtkHost::pick_folder() {
  auto picked = run_chooser(*this, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false);
  if (!picked || picked->empty()) return std::nullopt;
  return std::move(picked->front());
}

void GtkHost::run_on_shell_thread(std::function<void()> call) {
  impl_->post(std::move(call));
}

std::expected<void, std::string> GtkHost::create_tray(const TraySpec& tray) {
  Impl& d = *impl_;
  std::string icon;
  if (!d.settings.tray_icon_png.empty() && d.settings.files) {
    std::filesystem::path temp = d.settings.tray_icon_file;
    temp += ".tmp";
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    const auto& png = d.settings.tray_icon_png;
    if (d.settings.files
            ->replace_file(d.settings.tray_icon_file, temp,
                           std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))
            .has_value()) {
      icon = d.settings.tray_icon_file.native();
    }
  }
  d.tray = tray;
  d.tray_icon = std::move(icon);
  d.tray_id = tray.id;
  // The indicator asks for the session bus and starts watching for the tray host at the same time, and
  // takes the host's appearance as the moment to use its bus: should the watch answer first, its bus is
  // not there yet and it never registers. A bus already connected answers the indicator's own request
  // without waiting on the connection's set-up, well ahead of the watch's round trips to the bus; an
  // indicator that still misses the host is made again once the host has been there a while.
  if (d.session_bus == nullptr) d.session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!d.make_indicator()) return std::unexpected(std::string("the tray icon could not be made"));
  if (d.session_bus != nullptr) {
    d.tray_host_watch = g_bus_watch_name_on_connection(
        d.session_bus, kTrayHost, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->tray_host_told = true;
          self->schedule_tray_check();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<Impl*>(data)->no_tray_host_at_start();
        },
        &d, nullptr);
  } else {
    d.no_tray_host_at_start();
  }
  host_logger()->debug("tray {} created", tray.id);
  return {};
}

bool GtkHost::Impl::make_indicator() {
  if (indicator != nullptr) {
    // One that missed the host keeps a reference to itself that it never drops: disposed outright, it
    // gives up its bus path for the next one.
    g_object_run_dispose(G_OBJECT(indicator));
    g_object_unref(indicator);
  }
  tray_registered = false;
  indicator =
      app_indicator_new(tray.id.c_str(), tray_icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return false;
  g_signal_connect(indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     static_cast<Impl*>(data)->tray_registered = connected;
                   }),
                   this);
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : tray.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* c = static_cast<SignalContext*>(data);
                            host_logger()->debug("tray menu item `{}` chosen", c->label);
                            c->host->rules.hooks->tray_menu_item(c->label);
                          }),
                          new SignalContext{this, item.id, 0}, &free_context, static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_title(indicator, tray.tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void GtkHost::Impl::schedule_tray_check() {
  // Keyed by this Impl, like every source of the host: the destructor removes it.
  g_timeout_add_seconds(
      kTrayRegistrationSeconds,
      [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->check_tray_registered();
        return G_SOURCE_REMOVE;
      },
      this);
}

namespace {

// Whether the X display has a system tray of the older kind (XEmbed), where the indicator shows itself as a
// status icon when no tray host takes it.
bool has_xembed_tray() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", screen);
  Display* x = gdk_x11_display_get_xdisplay(display);
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

}  // namespace

void GtkHost::Impl::no_tray_host_at_start() {
  // Only the first answer counts: a tray host that goes later, the indicator waits for.
  if (tray_host_told) return;
  tray_host_told = true;
  if (has_xembed_tray()) return;
  host_logger()->warn(
      "no tray host on this desktop: the tray icon is not shown; a main window that was closed comes back "
      "when Halvorantis is started again");
}

void GtkHost::Impl::check_tray_registered() {
  if (tray_registered || indicator == nullptr || tray_remakes >= kTrayRemakes) return;
  ++tray_remakes;
  host_logger()->warn("the tray icon did not reach the tray host; made again");
  if (make_indicator()) schedule_tray_check();
}

void GtkHost::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  impl_->post([d = impl_.get(), tray_id = std::string(tray_id), text = std::string(text)] {
    if (d->indicator == nullptr || d->tray_id != tray_id) return;
    d->tray.tooltip = text;
    app_indicator_set_title(d->indicator, text.c_str());
    host_logger()->debug("tray {} tooltip: \"{}\"", tray_id, base::log_text(text));  // holds a phone's name
  });
}

void GtkHost::exit(int code) {
  impl_->post([d = impl_.get(), code] { d->request_exit(code); });
}

std::expected<void, std::string> GtkHost::create_window(const WindowSpec& spec) {
  return impl_->create(spec);
}

bool GtkHost::window_exists(std::string_view label) {
  return impl_->find(label) != nullptr;
}

namespace {
std::unexpected<std::string> missing(std::string_view label) {
  return std::unexpected("no window labelled " + std::string(label));
}
}  // namespace

std::expected<bool, std::string> GtkHost::window_visible(std::string_view label) {
  Window* w = impl_->find(label);
  if (w == nullptr) return missing(label);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

std::expected<void, std::string> GtkHost::show_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (w == nullptr) return missing(label);
  // Shown without the focus; focus_window gives it.
  gtk_window_set_focus_on_map(w->window, FALSE);
  gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

std::expected<void, std::string> GtkHost::hide_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (w == nullptr) return missing(label);
  gtk_widget_hide(GTK_WIDGET(w->window));
  return {};
}

std::expected<void, std::string> GtkHost::focus_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (w == nullptr) return missing(label);
  gtk_window_present(w->window);
  return {};
}

std::expected<void, std::string> GtkHost::unminimize_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (w == nullptr) return missing(label);
  gtk_window_deiconify(w->window);
  return {};
}

std::expected<void, std::string> GtkHost::move_window(std::string_view label, PhysicalPosition position) {
  Window* w = impl_->find(label);
  if (w == nullptr) return missing(label);
  // GTK places windows in logical pixels: the physical place divided by the monitor's scale.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, position.x, position.y);
  const int scale = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  gtk_window_move(w->window, position.x / scale, position.y / scale);
  return {};
}

}  // namespace hv::platform
