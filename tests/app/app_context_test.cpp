/*
 * Checks the files built into the program and the application context made from them. Each
 * embedded page file must decode to the matching front-end build output, and the icons likewise.
 * `build_app_context` takes the page table and a table of per-page script hashes and yields the
 * configuration, package data, main window and window capability. `served_policy` then combines
 * the configured policy, the hashes listed for the requested page, and the connect sources each
 * host supplies. The last test checks that the context thread gets its own thread with the
 * requested stack size.
 */
#include "app/app_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>

#include "app/threads.h"
#include "support/temp_folder.h"

namespace hv::app {
namespace {

// The front end's build output and the icons, as the build embeds them.
const std::filesystem::path kDist = HV_DIST_DIR;
const std::filesystem::path kIcons = HV_ICONS_DIR;

// Every embedded page must round-trip to its file on disk, the table must list exactly the
// expected keys in that order, and lookups must fail for anything but an exact key.
TEST(EmbeddedFiles, EachDecodesToItsBuildOutputAndNothingElseIsThere) {
  // Compared as a whole vector, so the embedded table's order matters as well as its contents.
  const std::vector<std::string> page_keys = {"/index.html", "/assets/index-GhpYHt1_.js",
                                              "/assets/index-BA1bOVjK.css", "/assets/logo-B2jTBi5y.png"};
  std::vector<std::string> keys;
  for (const EmbeddedFile& file : embedded_page_files()) {
    keys.emplace_back(file.key);
    // Looks each listed key up again through the public finder, so listing and lookup are checked
    // to agree.
    std::optional<std::string> bytes = find_embedded_file(embedded_page_files(), file.key);
    ASSERT_TRUE(bytes) << file.key;
    // `substr(1)` drops the leading slash; joining a path that begins with '/' onto `kDist` would
    // replace `kDist` instead of appending to it.
    EXPECT_EQ(*bytes, hv::testing::read_file(kDist / file.key.substr(1))) << file.key;
    // Bounds the stored form by the decoded size plus 64 bytes, so a 1000-byte file must be stored
    // in fewer than 1064 bytes.
    EXPECT_LT(file.stored.size(), file.size + 64) << file.key;
  }
  EXPECT_EQ(keys, page_keys);
  // Icon keys carry no leading slash, and only the file name is joined, so "icons/32x32.png" is
  // read as `kIcons` / "32x32.png".
  for (std::string_view icon : {"icons/32x32.png", "icons/128x128.png"}) {
    std::optional<std::string> bytes = find_embedded_file(embedded_icon_files(), icon);
    ASSERT_TRUE(bytes) << icon;
    EXPECT_EQ(*bytes, hv::testing::read_file(kIcons / std::filesystem::path(icon).filename())) << icon;
  }
  // Lookup is exact: no trimming of a missing slash, case folding, query stripping or directory
  // match, and icon keys are not found in the page table.
  for (std::string_view unknown : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html?x",
                                   "/icons/32x32.png", "/assets/"}) {
    EXPECT_EQ(find_embedded_file(embedded_page_files(), unknown), std::nullopt) << unknown;
  }
  // The page holds no inline script, so it lists no hash source, and no other page is listed.
  ASSERT_EQ(embedded_csp_hashes().size(), 1u);
  EXPECT_EQ(embedded_csp_hashes()[0].key, "/index.html");
  EXPECT_TRUE(embedded_csp_hashes()[0].hashes.empty());
}

TEST(AppContext, ConfigurationPackageAndMainWindow) {
  // Built from the real embedded tables, so the policy and window data below come from the shipped
  // configuration.
  const AppContext context = build_app_context(embedded_page_files(), embedded_csp_hashes());
  const AppConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Halvorantis");
  EXPECT_EQ(config.version, (SemanticVersion{1, 1, 0}));
  EXPECT_EQ(config.identifier, "com.halvorantis.desktop");
  EXPECT_EQ(config.dev_url.port, 1420u);
  EXPECT_EQ(config.dev_url.path, "/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.ico", "icons/icon.png"}));

  // A single configured window, so `main_window` is checked against that entry.
  ASSERT_EQ(config.windows.size(), 1u);
  const platform::WindowSpec& main = context.main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Halvorantis");
  EXPECT_EQ(main.width, 980);
  EXPECT_EQ(main.height, 680);
  EXPECT_EQ(main.min_width, 820);
  EXPECT_EQ(main.min_height, 560);
  // Neither maximum size is set, so the window can grow without limit.
  EXPECT_FALSE(main.max_width || main.max_height);
  EXPECT_TRUE(main.visible && main.focus && main.resizable && main.decorations);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar);

  const PackageInfo& package = context.package;
  EXPECT_EQ(package.name, "Halvorantis");
  EXPECT_EQ(package.version, (SemanticVersion{1, 1, 0}));
  EXPECT_EQ(package.authors, "Halvorantis");
  EXPECT_EQ(package.package_name, "halvorantis");
  EXPECT_EQ(package.description,
            "Halvorantis — Điều khiển, Phản chiếu H.264 60fps & Đồng bộ Android trên Windows");
  // `size` counts bytes, not letters, so the accented letters and the dash weigh more than one
  // each.
  EXPECT_EQ(package.description.size(), 96u);
}

TEST(AppContext, PolicyAsConfiguredAndAsEachHostServesIt) {
  const AppContext context = build_app_context(embedded_page_files(), embedded_csp_hashes());
  EXPECT_EQ(context.config.csp,
            "default-src 'self'; img-src 'self' data: blob: https://*.googleusercontent.com; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src ipc: http://ipc.localhost");
  // Pins the exact length, so any change to the configured policy has to update this number too.
  EXPECT_EQ(context.config.csp.size(), 170u);

  // The configured `connect-src` sources after `ipc:` are replaced by those the host passes in;
  // the other directives stay as configured.
  EXPECT_EQ(served_policy(context, "/index.html", "http://127.0.0.1:4100 ws://127.0.0.1:4100"),
            "default-src 'self'; img-src 'self' data: blob: https://*.googleusercontent.com; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src ipc: http://127.0.0.1:4100 ws://127.0.0.1:4100");
  // With no host sources, `connect-src` ends at `ipc:` with no trailing space.
  EXPECT_TRUE(served_policy(context, "/index.html", "").ends_with("; connect-src ipc:"));

  // A page with inline scripts gets their hash sources in script-src.
  static constexpr std::string_view kHashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // A table naming only the page, so the hashes should reach that key alone.
  static constexpr CspHashes kTable[] = {{"/index.html", kHashes}};
  const AppContext hashed = build_app_context(embedded_page_files(), kTable);
  EXPECT_EQ(served_policy(hashed, "/index.html", "http://h"),
            "default-src 'self'; img-src 'self' data: blob: https://*.googleusercontent.com; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "connect-src ipc: http://h");
  // The stylesheet has no entry in the hash table, so its policy carries no hash source.
  EXPECT_EQ(served_policy(hashed, "/assets/index-BA1bOVjK.css", "http://h").find("sha256"),
            std::string::npos);
}

TEST(AppContext, CapabilityLetsPagesCallOnlyWhatTheyUse) {
  // Built from empty tables, since the capability does not depend on the embedded files.
  const Capability capability = build_app_context({}, {}).capability;
  // Both windows get the same grant.
  for (std::string_view window : {"main", "dropzone"}) {
    for (std::string_view allowed : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|hide",
                                     "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                                     "get_app_state", "copy_otp_code", "no_such_command"}) {
      // A name without the `plugin:` prefix is not refused here, even an unknown one; only plugin
      // calls are matched against the list.
      EXPECT_EQ(capability.refusal(window, allowed), std::nullopt) << window << " " << allowed;
    }
    for (std::string_view refused : {"plugin:dialog|open", "plugin:window|close", "plugin:event|emit",
                                     "plugin:app|version", "plugin:event|listen2", "plugin:"}) {
      EXPECT_EQ(capability.refusal(window, refused),
                fmt::format("{} not allowed on window {}", refused, window));
    }
  }
  // A window not in the capability is refused even for a command the listed windows may use.
  EXPECT_EQ(capability.refusal("settings", "plugin:event|listen"),
            "plugin:event|listen not allowed on window settings");
}

TEST(ContextThread, RunsOnAThreadWithTheStackAskedFor) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The body runs synchronously with respect to the caller: `stack` and `other_thread` are read
  // after the call returns.
  ASSERT_TRUE(run_on_thread_with_stack(kContextThreadStackBytes, [&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    // `pthread_getattr_np` is a glibc extension that reports the calling thread's actual
    // attributes, including its stack size.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_TRUE(other_thread);
  // At least rather than equal, leaving room for the thread library to report more than was asked
  // for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // 8'388'608 is 8 × 1024 × 1024, the same 8 MiB the check above requires.
  EXPECT_EQ(kContextThreadStackBytes, 8'388'608u);
}

}  // namespace
}  // namespace hv::app
