/*
 * Registers the file commands on a router. Each command is a coroutine that reads its arguments
 * and runs blocking platform work (pickers, clipboard, file manager) on a worker through
 * on_worker. It answers with a count, null or an error text. The four sending commands end in
 * `offer`, which hands the paths to send_files_to_phone. `add_file_commands` gives each command a
 * flag saying whether the context parts it uses are present.
 */
#include "app/file_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/action_steps.h"
#include "app/command_args.h"
#include "app/command_replies.h"
#include "state/transfers.h"

namespace hv::app {

using action_steps::Actions;
using action_steps::on_worker;
using action_steps::Reply;

namespace {

// An error from send_files_to_phone passes through unchanged; the offered count is answered as
// decimal text, for example 3 as "3".
Reply offer(const Actions& c, std::vector<std::string> paths) {
  auto offered = co_await c->send_files_to_phone(std::move(paths));
  if (!offered) co_return std::unexpected(std::move(offered.error()));
  co_return std::to_string(*offered);
}

Reply send_files(Actions c, json::Value args) {
  // A missing or mistyped "paths" argument becomes the reply's error, and nothing is offered.
  auto paths = CommandArgs("send_files", args).get<std::vector<std::string>>("paths");
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  co_return co_await offer(c, std::move(*paths));
}

// A cancelled picker offers nothing and is no failure.
Reply pick_and_send_files(Actions c, json::Value) {
  // The picker blocks, so it runs on a worker. The lambda holds its own copy of the shell pointer.
  auto pick = [shell = c->shell] { return shell->pick_files(); };
  // There are three layers: the outer result fails when the worker fails, the optional is empty
  // when the user cancelled, and each entry may lack a local path.
  auto picked = co_await on_worker<std::optional<std::vector<platform::PickedEntry>>>(*c, std::move(pick));
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  std::vector<std::string> paths;
  if (*picked) {
    for (platform::PickedEntry& entry : **picked) {
      // Entries without a path are dropped silently here, while the folder picker answers the
      // entry's error instead.
      if (entry) paths.push_back(std::move(*entry));  // no local path: skipped
    }
  }
  // A cancel, or a pick where every entry was skipped, answers "0" just as if nothing had been
  // chosen.
  if (paths.empty()) co_return std::string("0");
  co_return co_await offer(c, std::move(paths));
}

Reply pick_and_send_folder(Actions c, json::Value) {
  auto pick = [shell = c->shell] { return shell->pick_folder(); };
  auto picked = co_await on_worker<std::optional<platform::PickedEntry>>(*c, std::move(pick));
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  // Cancel answers "0"; a chosen folder without a local path answers that entry's error.
  if (!*picked) co_return std::string("0");
  if (!**picked) co_return std::unexpected(std::move((**picked).error()));
  std::vector<std::string> folder{std::move(***picked)};  // walked by the offer
  co_return co_await offer(c, std::move(folder));
}

Reply send_clipboard_files(Actions c, json::Value) {
  auto read = [clipboard = c->clipboard] { return clipboard->read_files(); };
  auto paths = co_await on_worker<std::vector<std::string>>(*c, std::move(read));
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  // An empty clipboard, unlike a cancelled picker, is a failure with a message for the user.
  if (paths->empty()) {
    co_return std::unexpected(
        "Clipboard Windows hiện không có tệp/thư mục nào (hãy Ctrl+C file trong Explorer)");
  }
  co_return co_await offer(c, std::move(*paths));
}

// The path goes as given: whether it exists is the clipboard's business.
Reply copy_file_to_clipboard(Actions c, json::Value args) {
  auto path = CommandArgs("copy_file_to_clipboard", args).get<std::string>("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  // This is checked before any worker is used, so an unreachable clipboard answers at once with
  // the fixed text.
  if (action_steps::clipboard_unreachable(*c)) {
    co_return std::unexpected(std::string(action_steps::kClipboardUnreachable));
  }
  auto write = [clipboard = c->clipboard, paths = std::vector<std::string>{std::move(*path)}] {
    return clipboard->set_files(paths);
  };
  auto written = co_await on_worker<void>(*c, std::move(write));
  // The reply's text comes from not_copied, built from the context and the worker's error.
  if (!written) co_return std::unexpected(action_steps::not_copied(*c, written.error()));
  co_return null_json();
}

// What the window is told when nothing opened the file manager; the log keeps why, and the place, so the
// person can go there another way.
std::string not_shown(const std::string& what, const std::filesystem::path& place, const std::string& why) {
  // Both the place and the reason pass through log_text before they are logged.
  logger()->warn("Nothing showed {} in a file manager: {}", base::log_text(place.string()),
                 base::log_text(why));
  return what + ": không có trình quản lý tệp nào trả lời (" + place.string() + ")";
}

// The file manager opens on a blocking worker; the answer waits for it, so a window hears when nothing
// opened. The path is shown as given: on Linux a double quote belongs to the name.
Reply reveal_in_explorer(Actions c, json::Value args) {
  auto path = CommandArgs("reveal_in_explorer", args).get<std::string>("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  std::filesystem::path file(std::move(*path));
  // The lambda gets its own copy of the path; `file` stays here for the error text after the
  // await.
  auto reveal = [revealer = c->revealer, file] { return revealer->reveal_file(file); };
  auto shown = co_await on_worker<void>(*c, std::move(reveal));
  if (!shown) co_return std::unexpected(not_shown("Không mở được vị trí tệp", file, shown.error()));
  co_return null_json();
}

Reply open_receive_folder(Actions c, json::Value) {
  std::filesystem::path folder = state::receive_dir(c->state);
  auto open = [revealer = c->revealer, folder] {
    // A failure to create the folder is ignored; open_folder then reports whatever goes wrong.
    std::error_code ignored;
    // Creating the folder first lets the file manager open a receive folder that was never written
    // to.
    std::filesystem::create_directories(folder, ignored);
    return revealer->open_folder(folder);
  };
  auto shown = co_await on_worker<void>(*c, std::move(open));
  if (!shown) co_return std::unexpected(not_shown("Không mở được thư mục nhận", folder, shown.error()));
  co_return null_json();
}

}  // namespace

void add_file_commands(CommandRouter& router, std::shared_ptr<const ActionContext> context) {
  // Sending needs a callable send_files_to_phone; the pickers also need a shell.
  const bool offers = static_cast<bool>(context->send_files_to_phone);
  const bool clipboard = context->clipboard != nullptr;
  const bool pickers = offers && context->shell != nullptr;
  const bool revealer = context->revealer != nullptr;
  const CommandEntry<ActionContext> commands[] = {
      {"send_files", send_files, offers},
      {"pick_and_send_files", pick_and_send_files, pickers},
      {"pick_and_send_folder", pick_and_send_folder, pickers},
      {"send_clipboard_files", send_clipboard_files, offers && clipboard},
      {"copy_file_to_clipboard", copy_file_to_clipboard, clipboard},
      {"reveal_in_explorer", reveal_in_explorer, revealer},
      {"open_receive_folder", open_receive_folder, revealer},
  };
  // Each entry carries its enable flag computed above to add_commands.
  add_commands(router, context, commands);
}

}  // namespace hv::app
