#include "platform_linux/gtk_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform_linux/file_uri_list.h"
#include "platform_linux/gdk_display_loss.h"

namespace hv::platform {

namespace {

constexpr const char* kHint = "x-kde-passwordManagerHint";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
// Offered picture types in order of preference, all of them formats the picture reader knows.
constexpr const char* kPictureTypes[] = {"image/png", "image/jpeg", "image/webp", "image/bmp", "image/x-bmp"};
// Writes wait this long for the GTK thread: it answers at once unless it is gone.
constexpr std::chrono::seconds kWriteLimit{10};

enum Info : guint { kInfoText, kInfoHint, kInfoUriList, kInfoGnomeFiles };

// A result handed from the GTK thread to the caller that waits for it.
template <class R>
class Pending {
 public:
  void complete(R value) {
    std::lock_guard lock(mutex_);
    if (result_) return;
    result_ = std::move(value);
    done_.notify_all();
  }
  std::optional<R> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [this] { return result_.has_value(); });
    return std::move(result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<R> result_;
};

template <class R>
using PendingPtr = std::shared_ptr<Pending<R>>;

void invoke(GMainContext* context, std::function<void()> work) {
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `start` on the GTK thread and waits up to `limit` for what it (or a GTK callback it set up)
// completes. None when the limit passes, or when called on the GTK thread itself (it would wait for itself).
template <class R>
std::optional<R> call(GMainContext* context, std::chrono::milliseconds limit,
                      std::function<void(const PendingPtr<R>&)> start) {
  if (g_main_context_is_owner(context)) return std::nullopt;
  auto pending = std::make_shared<Pending<R>>();
  invoke(context, [pending, start = std::move(start)] { start(pending); });
  return pending->wait(limit);
}

struct Offer {
  std::string text;
  std::string uri_list;
  std::string gnome_files;
};

void give_offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* offer = static_cast<const Offer*>(owner);
  const auto set_bytes = [data](const std::string& bytes) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  };
  switch (info) {
    case kInfoText:
      gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
      break;
    case kInfoHint:
      set_bytes("secret");
      break;
    case kInfoUriList:
      set_bytes(offer->uri_list);
      break;
    case kInfoGnomeFiles:
      set_bytes(offer->gnome_files);
      break;
    default:
      break;
  }
}

void drop_offer(GtkClipboard*, gpointer owner) {
  delete static_cast<Offer*>(owner);
}

// The bytes of a selection reply; none when the owner refused or there was none.
std::optional<std::vector<std::uint8_t>> bytes_of(GtkSelectionData* data) {
  if (data == nullptr || gtk_selection_data_get_length(data) < 0) return std::nullopt;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const auto length = static_cast<std::size_t>(gtk_selection_data_get_length(data));
  if (bytes == nullptr) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

bool has_target(GdkAtom* atoms, gint count, const char* name) {
  const GdkAtom wanted = gdk_atom_intern(name, FALSE);
  for (gint i = 0; i < count; ++i) {
    if (atoms[i] == wanted) return true;
  }
  return false;
}

// A C callback's data: the function to call with what GTK answers.
template <class... Args>
struct Callback {
  std::function<void(Args...)> call;
};

void request_contents(GtkClipboard* board, const char* target,
                      std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
  gtk_clipboard_request_contents(
      board, gdk_atom_intern(target, FALSE),
      [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
        std::unique_ptr<Callback<std::optional<std::vector<std::uint8_t>>>> callback(
            static_cast<Callback<std::optional<std::vector<std::uint8_t>>>*>(p));
        callback->call(bytes_of(data));
      },
      new Callback<std::optional<std::vector<std::uint8_t>>>{std::move(done)});
}

// The targets offered; none when the clipboard is empty or its owner did not answer.
void request_targets(GtkClipboard* board, std::function<void(GdkAtom*, gint)> done) {
  gtk_clipboard_request_targets(
      board,
      [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer p) {
        std::unique_ptr<Callback<GdkAtom*, gint>> callback(static_cast<Callback<GdkAtom*, gint>*>(p));
        callback->call(atoms, atoms == nullptr ? 0 : count);
      },
      new Callback<GdkAtom*, gint>{std::move(done)});
}

}  // namespace

// Lives on the GTK thread: only the count, and what the display's going away set, are read elsewhere.
struct GtkClipboardBackend::State {
  GtkClipboard* board = nullptr;
  GdkDisplay* display = nullptr;
  std::atomic<std::uint64_t> count{0};
  // The clearing of the selection by us announces no owner: matched here instead of counted.
  int own_clears_pending = 0;
  // When the current outside owner took the clipboard, so a clear never removes a newer one.
  guint32 outside_time = GDK_CURRENT_TIME;
  bool ours = false;
  // Set once, from GTK's thread, when the display went away; `lost_error` is written before and never after.
  std::atomic<bool> lost{false};
  std::string lost_error;
  std::mutex lost_mutex;
  std::function<void(std::string)> on_lost;  // under lost_mutex

  // The text every write fails with once the display went away.
  std::optional<std::string> unreachable() const {
    if (!lost.load()) return std::nullopt;
    return lost_error;
  }
};

namespace {

using State = GtkClipboardBackend::State;

void on_owner_change(GtkClipboard*, GdkEvent* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  const GdkEventOwnerChange& change = event->owner_change;
  if (change.owner != nullptr && gdk_window_get_window_type(change.owner) != GDK_WINDOW_FOREIGN) return;
  if (change.owner == nullptr && state->own_clears_pending > 0) {
    --state->own_clears_pending;
    return;
  }
  state->ours = false;
  state->outside_time = change.selection_time;
  state->count.fetch_add(1);
}

bool offer(State& state, Offer* offer, std::initializer_list<std::pair<const char*, guint>> extra,
           bool text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (text) gtk_target_list_add_text_targets(list, kInfoText);
  for (const auto& [name, info] : extra) gtk_target_list_add(list, gdk_atom_intern(name, FALSE), 0, info);
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  const bool set = gtk_clipboard_set_with_data(state.board, table, static_cast<guint>(count), give_offer,
                                               drop_offer, offer) != FALSE;
  gtk_target_table_free(table, count);
  if (!set) {
    delete offer;
    return false;
  }
  state.ours = true;
  state.count.fetch_add(1);
  return true;
}

// Empties the clipboard: ours by GTK, another owner's only if it still is the one we saw arrive. True when
// the clipboard has no owner afterwards.
bool empty_clipboard(State& state) {
  ++state.own_clears_pending;
  if (state.ours) {
    gtk_clipboard_clear(state.board);
  } else {
    gdk_selection_owner_set_for_display(state.display, nullptr, GDK_SELECTION_CLIPBOARD, state.outside_time,
                                        TRUE);
  }
  Display* x = gdk_x11_display_get_xdisplay(state.display);
  const bool emptied =
      XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(state.display, "CLIPBOARD")) == None;
  if (!emptied) {
    --state.own_clears_pending;
    return false;
  }
  state.ours = false;
  state.count.fetch_add(1);
  return true;
}

}  // namespace

namespace {

// Runs `work` on the GTK thread and waits up to `limit` for it: at once when called there (the thread holds
// the context), else handed to its loop. For the calls that only set up or take down, which wait for no
// answer from another program.
std::optional<bool> on_gtk_thread(GMainContext* context, std::chrono::milliseconds limit,
                                  std::function<void(const PendingPtr<bool>&)> work) {
  if (!g_main_context_is_owner(context)) return call<bool>(context, limit, std::move(work));
  auto done = std::make_shared<Pending<bool>>();
  work(done);
  return done->wait(std::chrono::milliseconds(0));
}

}  // namespace

std::expected<std::unique_ptr<GtkClipboardBackend>, std::string> GtkClipboardBackend::create(
    GMainContext* context, GtkClipboardSettings settings) {
  auto state = std::make_shared<State>();
  auto why = std::make_shared<std::string>();
  const auto ready = on_gtk_thread(context, kWriteLimit, [state, why](const PendingPtr<bool>& pending) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
      *why = "no display is open";
    } else if (!GDK_IS_X11_DISPLAY(display)) {
      *why = std::string("the display ") + gdk_display_get_name(display) + " is not an X11 display";
    } else if (!gdk_display_supports_selection_notification(display)) {
      *why = std::string("the X server of ") + gdk_display_get_name(display) +
             " does not report clipboard owner changes (no XFIXES)";
    } else {
      state->display = display;
      state->board = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
      gdk_display_request_selection_notification(display, GDK_SELECTION_CLIPBOARD);
      g_signal_connect(state->board, "owner-change", G_CALLBACK(on_owner_change), state.get());
      if (DisplayLoss* loss = gdk_display_loss()) {
        loss->on_lost([weak = std::weak_ptr<State>(state), why = loss->why()] {
          auto lost = weak.lock();
          if (!lost) return;
          lost->lost_error = "The PC clipboard cannot be reached: " + why;
          std::function<void(std::string)> tell;
          {
            std::lock_guard lock(lost->lost_mutex);
            lost->lost.store(true);
            tell = lost->on_lost;
          }
          if (tell) tell(lost->lost_error);
        });
      }
    }
    pending->complete(why->empty());
  });
  if (!ready) return std::unexpected(std::string("GTK's thread did not answer"));
  if (!*ready) return std::unexpected(*why);
  return std::unique_ptr<GtkClipboardBackend>(new GtkClipboardBackend(context, settings, std::move(state)));
}

GtkClipboardBackend::GtkClipboardBackend(GMainContext* context, GtkClipboardSettings settings,
                                         std::shared_ptr<State> state)
    : context_(context), settings_(settings), state_(std::move(state)) {}

GtkClipboardBackend::~GtkClipboardBackend() {
  // The signal handler points at the state: it goes first, on the GTK thread (which, once the display went
  // away, runs nothing again).
  if (state_->lost.load()) return;
  auto state = state_;
  (void)on_gtk_thread(context_, kWriteLimit, [state](const PendingPtr<bool>& pending) {
    g_signal_handlers_disconnect_by_data(state->board, state.get());
    pending->complete(true);
  });
}

std::uint64_t GtkClipboardBackend::change_count() {
  return state_->count.load();
}

void GtkClipboardBackend::when_unreachable(std::function<void(std::string error)> lost) {
  {
    std::lock_guard lock(state_->lost_mutex);
    if (!state_->lost.load()) {
      state_->on_lost = std::move(lost);
      return;
    }
  }
  lost(state_->lost_error);
}

namespace {

std::expected<void, std::string> written(const std::optional<bool>& done) {
  if (!done) return std::unexpected(std::string("The clipboard did not answer"));
  if (!*done) return std::unexpected(std::string("The clipboard refused the data"));
  return {};
}

}  // namespace

std::expected<void, std::string> GtkClipboardBackend::write_text(std::string_view text) {
  if (auto error = state_->unreachable()) return std::unexpected(std::move(*error));
  auto state = state_;
  return written(
      call<bool>(context_, kWriteLimit, [state, text = std::string(text)](const PendingPtr<bool>& pending) {
        pending->complete(offer(*state, new Offer{text, {}, {}}, {}, true));
      }));
}

std::expected<void, std::string> GtkClipboardBackend::write_secret_text(std::string_view text) {
  if (auto error = state_->unreachable()) return std::unexpected(std::move(*error));
  auto state = state_;
  return written(
      call<bool>(context_, kWriteLimit, [state, text = std::string(text)](const PendingPtr<bool>& pending) {
        pending->complete(offer(*state, new Offer{text, {}, {}}, {{kHint, kInfoHint}}, true));
      }));
}

std::expected<void, std::string> GtkClipboardBackend::write_image(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba) {
  if (auto error = state_->unreachable()) return std::unexpected(std::move(*error));
  if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX ||
      rgba.size() / 4 / width < height) {
    return std::unexpected(std::string("The picture has no pixels"));
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height));
  if (pixbuf == nullptr) return std::unexpected(std::string("Not enough memory for the picture"));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(pixels + y * stride, rgba.data() + y * width * 4, std::size_t{width} * 4);
  }
  auto state = state_;
  auto done = call<bool>(context_, kWriteLimit, [state, pixbuf](const PendingPtr<bool>& pending) {
    gtk_clipboard_set_image(state->board, pixbuf);
    state->ours = true;
    state->count.fetch_add(1);
    pending->complete(true);
  });
  // The GTK thread took its own reference; ours goes once it is done (or would never be).
  if (done) g_object_unref(pixbuf);
  return written(done);
}

std::expected<void, std::string> GtkClipboardBackend::write_files(
    const std::vector<std::filesystem::path>& paths) {
  if (auto error = state_->unreachable()) return std::unexpected(std::move(*error));
  auto state = state_;
  auto* files = new Offer{{}, write_uri_list(paths), write_gnome_copied_files(paths)};
  auto done = call<bool>(context_, kWriteLimit, [state, files](const PendingPtr<bool>& pending) {
    pending->complete(
        offer(*state, files, {{kUriList, kInfoUriList}, {kGnomeFiles, kInfoGnomeFiles}}, false));
  });
  return written(done);
}

std::expected<void, std::string> GtkClipboardBackend::clear() {
  if (auto error = state_->unreachable()) return std::unexpected(std::move(*error));
  auto state = state_;
  return written(call<bool>(context_, kWriteLimit, [state](const PendingPtr<bool>& pending) {
    pending->complete(empty_clipboard(*state));
  }));
}

std::expected<bool, std::string> GtkClipboardBackend::clear_if_unchanged(std::uint64_t sequence) {
  if (auto error = state_->unreachable()) return std::unexpected(std::move(*error));
  auto state = state_;
  auto done = call<bool>(context_, kWriteLimit, [state, sequence](const PendingPtr<bool>& pending) {
    pending->complete(state->count.load() == sequence && empty_clipboard(*state));
  });
  if (!done) return std::unexpected(std::string("The clipboard did not answer"));
  return *done;
}

std::optional<ClipboardTextRead> GtkClipboardBackend::read_text() {
  using Answer = std::optional<ClipboardTextRead>;
  if (state_->lost.load()) return std::nullopt;
  auto state = state_;
  auto answer = call<Answer>(context_, settings_.read_limit, [state](const PendingPtr<Answer>& pending) {
    // The count before the request: a change meanwhile makes a later compare-and-clear refuse.
    const std::uint64_t count = state->count.load();
    // Only a text the owner offers is asked for: some owners answer any target with what they hold.
    request_targets(state->board, [state, pending, count](GdkAtom* atoms, gint n) {
      if (!gtk_targets_include_text(atoms, n)) {
        pending->complete(std::nullopt);
        return;
      }
      gtk_clipboard_request_text(
          state->board,
          [](GtkClipboard*, const gchar* text, gpointer p) {
            std::unique_ptr<Callback<const gchar*>> callback(static_cast<Callback<const gchar*>*>(p));
            callback->call(text);
          },
          new Callback<const gchar*>{[pending, count](const gchar* text) {
            if (text == nullptr) {
              pending->complete(std::nullopt);
            } else {
              pending->complete(ClipboardTextRead{text, count});
            }
          }});
    });
  });
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

std::optional<ClipboardPictureRead> GtkClipboardBackend::read_image() {
  using Answer = std::optional<ClipboardPictureRead>;
  if (state_->lost.load()) return std::nullopt;
  auto state = state_;
  auto answer = call<Answer>(context_, settings_.read_limit, [state](const PendingPtr<Answer>& pending) {
    request_targets(state->board, [state, pending](GdkAtom* atoms, gint count) {
      const char* type = nullptr;
      for (const char* candidate : kPictureTypes) {
        if (has_target(atoms, count, candidate)) {
          type = candidate;
          break;
        }
      }
      if (type == nullptr) {
        pending->complete(std::nullopt);
        return;
      }
      request_contents(state->board, type, [pending](std::optional<std::vector<std::uint8_t>> bytes) {
        if (!bytes || bytes->empty()) {
          pending->complete(std::nullopt);
        } else {
          pending->complete(ClipboardPictureRead{std::move(*bytes), 0, 0, {}});
        }
      });
    });
  });
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

bool GtkClipboardBackend::has_files() {
  if (state_->lost.load()) return false;
  auto state = state_;
  auto answer = call<bool>(context_, settings_.read_limit, [state](const PendingPtr<bool>& pending) {
    request_targets(state->board, [pending](GdkAtom* atoms, gint count) {
      pending->complete(has_target(atoms, count, kUriList) || has_target(atoms, count, kGnomeFiles));
    });
  });
  return answer.value_or(false);
}

std::vector<std::string> GtkClipboardBackend::read_files() {
  using Answer = std::vector<std::string>;
  if (state_->lost.load()) return {};
  auto state = state_;
  auto answer = call<Answer>(context_, settings_.read_limit, [state](const PendingPtr<Answer>& pending) {
    request_targets(state->board, [state, pending](GdkAtom* atoms, gint count) {
      const bool uri_list = has_target(atoms, count, kUriList);
      const bool gnome = has_target(atoms, count, kGnomeFiles);
      const auto text_of = [](const std::optional<std::vector<std::uint8_t>>& bytes) {
        return bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                     : std::string_view();
      };
      const auto read_gnome = [state, pending, text_of, gnome] {
        if (!gnome) {
          pending->complete(Answer{});
          return;
        }
        request_contents(state->board, kGnomeFiles,
                         [pending, text_of](std::optional<std::vector<std::uint8_t>> bytes) {
                           pending->complete(read_gnome_copied_files(text_of(bytes)));
                         });
      };
      if (!uri_list) {
        read_gnome();
        return;
      }
      request_contents(state->board, kUriList,
                       [pending, text_of, read_gnome](std::optional<std::vector<std::uint8_t>> bytes) {
                         if (auto files = read_uri_list(text_of(bytes)); !files.empty()) {
                           pending->complete(std::move(files));
                         } else {
                           read_gnome();
                         }
                       });
    });
  });
  return answer.value_or(Answer{});
}

ClipboardPrivacy GtkClipboardBackend::read_privacy() {
  if (state_->lost.load()) return {};
  auto state = state_;
  // True when the owner asks monitors to leave its content alone, or does not say in time.
  auto answer = call<bool>(context_, settings_.read_limit, [state](const PendingPtr<bool>& pending) {
    request_targets(state->board, [state, pending](GdkAtom* atoms, gint count) {
      if (!has_target(atoms, count, kHint)) {
        pending->complete(false);
        return;
      }
      request_contents(state->board, kHint, [pending](std::optional<std::vector<std::uint8_t>> bytes) {
        pending->complete(!bytes || std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                     bytes->size()) == "secret");
      });
    });
  });
  ClipboardPrivacy privacy;
  privacy.exclude_from_monitor = answer.value_or(true);
  return privacy;
}

struct GtkThread::Loop {
  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

std::unique_ptr<GtkThread> GtkThread::start() {
  auto loop = std::make_unique<Loop>();
  std::promise<bool> started;
  auto ready = started.get_future();
  loop->thread = std::thread([&started, l = loop.get()] {
    if (!gtk_init_check(nullptr, nullptr)) {
      started.set_value(false);
      return;
    }
    // From here on a display that goes away leaves this thread where it met the break.
    (void)gdk_display_loss();
    l->context = g_main_context_default();
    // Held from here on, so no other thread ever runs GTK's work in its place.
    g_main_context_acquire(l->context);
    l->loop = g_main_loop_new(l->context, FALSE);
    started.set_value(true);
    g_main_loop_run(l->loop);
    g_main_context_release(l->context);
  });
  if (!ready.get()) {
    loop->thread.join();
    return nullptr;
  }
  return std::unique_ptr<GtkThread>(new GtkThread(std::move(loop)));
}

GtkThread::GtkThread(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

GtkThread::~GtkThread() {
  if (DisplayLoss* loss = gdk_display_loss(); loss != nullptr && loss->lost()) {
    // The thread stays where it met the break, with its loop, for the life of the process.
    loop_->thread.detach();
    (void)loop_.release();
    return;
  }
  GMainLoop* loop = loop_->loop;
  invoke(loop_->context, [loop] { g_main_loop_quit(loop); });
  loop_->thread.join();
  g_main_loop_unref(loop);
}

GMainContext* GtkThread::context() const {
  return loop_->context;
}

}  // namespace hv::platform
