#include "app/desktop_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "app/command_fixture.h"
#include "app/lifetime.h"
#include "app/shell_hooks.h"
#include "support/recording_desktop_shell.h"

namespace hv::app::testing {
namespace {

using platform::PhysicalPosition;
using Log = std::vector<std::string>;

// The edge by its name; any other text is no edge.
state::DropzoneAnchor anchor(std::string_view edge, double scale, std::int32_t cursor_x,
                             std::int32_t cursor_y, std::int32_t right = 1920, std::int32_t bottom = 1080) {
  return state::DropzoneAnchor{state::edge_from_name(edge), scale, 0, 0, right, bottom, cursor_x, cursor_y};
}

platform::WindowSpec labelled(std::string label, std::string title = {}) {
  platform::WindowSpec spec;
  spec.label = std::move(label);
  spec.title = std::move(title);
  return spec;
}

TEST(DropzonePosition, BesideEachEdgeFollowingTheCursorWithinTheMargins) {
  struct Case {
    state::DropzoneAnchor anchor;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      // w 390, h 228, m 24, g 9
      {anchor("right", 1.5, 0, 10), {1521, 24}},
      {anchor("right", 1.5, 0, 500), {1521, 386}},
      {anchor("right", 1.5, 0, 1079), {1521, 828}},
      {anchor("left", 1.5, 0, 500), {9, 386}},
      {anchor("top", 1.5, 1000, 0), {805, 9}},
      {anchor("top", 1.5, 0, 0), {24, 9}},
      {anchor("top", 1.5, 1919, 0), {1506, 9}},
      {anchor("bottom", 1.5, 1000, 1079), {805, 843}},
      // scale below 1 counts as 1 (260 × 152, 16, 6), above 4 as 4 (1040 × 608, 64, 24)
      {anchor("right", 0.5, 0, 500), {1654, 424}},
      {anchor("right", 9, 0, 500), {856, 196}},
      // any other edge: the top-right corner, the 12 and 120 unscaled
      {anchor("Right", 2, 0, 500), {1920 - 520 - 12, 120}},
      {anchor("", 1, 0, 500), {1920 - 260 - 12, 120}},
      // a monitor smaller than the box and its margins: the lower bound
      {anchor("right", 1, 0, 50, 200, 100), {200 - 260 - 6, 16}},
      {anchor("bottom", 1, 50, 0, 200, 100), {16, 100 - 152 - 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dropzone_position(c.anchor), c.expected)
        << state::edge_name(c.anchor.edge) << " scale " << c.anchor.scale << " cursor " << c.anchor.cursor_x
        << "," << c.anchor.cursor_y;
  }
  // Not a number: the box and margins are 0.
  EXPECT_EQ(dropzone_position(anchor("left", std::nan(""), 0, 500)), (PhysicalPosition{0, 500}));
}

class DesktopWindowsTest : public ::testing::Test {
 protected:
  Log run(auto&& calls) {
    calls();
    shell_.drain();
    return shell_.take_log();
  }

  hv::testing::RecordingDesktopShell shell_;
  std::shared_ptr<hv::testing::FakeInputSharing> input_ = std::make_shared<hv::testing::FakeInputSharing>();
  DesktopWindows windows_{shell_, labelled("main", "Halvorantis"), input_};
};

TEST_F(DesktopWindowsTest, DropzoneOpenedFromTheTrayStaysWhenADragLeaves) {
  EXPECT_EQ(run([&] { windows_.toggle_dropzone(true); }), (Log{"dropzone create focused"}));
  EXPECT_FALSE(windows_.dropzone_auto_shown());
  // A drag at an edge moves the user's drop zone but does not make it the drag's.
  EXPECT_EQ(run([&] { windows_.show_dropzone_near_edge(anchor("right", 1.5, 0, 10)); }),
            (Log{"dropzone move 1521,24", "dropzone show"}));
  EXPECT_FALSE(windows_.dropzone_auto_shown());
  EXPECT_EQ(run([&] { windows_.hide_auto_shown_dropzone(); }), Log{});
  EXPECT_EQ(input_->drag_edge_clears(), 0);
  // The toggle hides it, and shows and focuses it again.
  EXPECT_EQ(run([&] { windows_.toggle_dropzone(true); }), (Log{"dropzone hide"}));
  EXPECT_EQ(run([&] { windows_.toggle_dropzone(true); }), (Log{"dropzone show", "dropzone focus"}));
  // Without hiding allowed a visible one is only brought forward.
  EXPECT_EQ(run([&] { windows_.toggle_dropzone(false); }), (Log{"dropzone show", "dropzone focus"}));
}

TEST_F(DesktopWindowsTest, DropzoneOpenedByADragGoesWhenItLeavesOrAfterASend) {
  EXPECT_EQ(run([&] { windows_.show_dropzone_near_edge(anchor("left", 1, 0, 500)); }),
            (Log{"dropzone create unfocused", "dropzone move 6,424", "dropzone show"}));
  EXPECT_TRUE(windows_.dropzone_auto_shown());
  EXPECT_EQ(run([&] { windows_.hide_auto_shown_dropzone(); }), (Log{"dropzone hide"}));
  EXPECT_EQ(input_->drag_edge_clears(), 1);
  EXPECT_FALSE(windows_.dropzone_auto_shown());

  // Hidden, then shown by a drag again: the drag's once more, so the file sender's hide takes it away.
  EXPECT_EQ(run([&] { windows_.show_dropzone_near_edge(anchor("top", 1, 500, 0)); }),
            (Log{"dropzone move 370,6", "dropzone show"}));
  EXPECT_EQ(run([&] { windows_.hide_auto_shown_dropzone(); }), (Log{"dropzone hide"}));
  EXPECT_EQ(run([&] { windows_.hide_auto_shown_dropzone(); }), Log{});
  EXPECT_EQ(input_->drag_edge_clears(), 2);
}

TEST_F(DesktopWindowsTest, AToggleMakesADragShownDropzoneTheUsers) {
  run([&] { windows_.show_dropzone_near_edge(anchor("right", 1, 0, 500)); });
  EXPECT_EQ(run([&] { windows_.toggle_dropzone(false); }), (Log{"dropzone show", "dropzone focus"}));
  EXPECT_FALSE(windows_.dropzone_auto_shown());
  EXPECT_EQ(run([&] { windows_.hide_auto_shown_dropzone(); }), Log{});
}

TEST_F(DesktopWindowsTest, AFailedCreationLeavesNoWindowAndTheFlagAsTheDragSetIt) {
  shell_.fail_create = true;
  EXPECT_EQ(run([&] { windows_.show_dropzone_near_edge(anchor("right", 1, 0, 500)); }), Log{});
  EXPECT_EQ(run([&] { windows_.toggle_dropzone(true); }), Log{});
  EXPECT_FALSE(windows_.dropzone_auto_shown());
}

TEST_F(DesktopWindowsTest, MainWindowIsBroughtBackOrRebuilt) {
  EXPECT_EQ(run([&] { windows_.show_main_window(); }),
            (Log{"main create focused", "main show", "main focus"}));
  EXPECT_EQ(run([&] { windows_.show_main_window(); }), (Log{"main unminimize", "main show", "main focus"}));
  DesktopWindows without_config(shell_, std::nullopt, input_);
  shell_.run_on_shell_thread([&] { shell_.records.remove("main"); });
  EXPECT_EQ(run([&] { without_config.show_main_window(); }), Log{});
}

// Shows from one thread and hides from another, without a toggle: whenever the shell is between two calls,
// the drop zone is up exactly while the flag says a drag showed it.
TEST_F(DesktopWindowsTest, ShowsAndHidesFromTwoThreadsStayConsistent) {
  std::atomic<int> broken{0};
  shell_.after_each = [&] {
    const bool visible = shell_.records.visible("dropzone").value_or(false);
    if (visible != windows_.dropzone_auto_shown()) broken++;
  };
  std::thread shows([&] {
    for (int i = 0; i < 1000; ++i) windows_.show_dropzone_near_edge(anchor("right", 1, 0, i));
  });
  std::thread hides([&] {
    for (int i = 0; i < 1000; ++i) windows_.hide_auto_shown_dropzone();
  });
  shows.join();
  hides.join();
  shell_.drain();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(shell_.records.visible("dropzone").value_or(false), windows_.dropzone_auto_shown());
}

// The close rule with the real state: only the main window in lightweight mode without mirroring goes.
class CloseRuleTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    hooks_.emplace(shell_windows_, windows_, state_, runtime_, nullptr, input_, router_, lifetime_, nullptr,
                   nullptr);
  }

  bool close(std::string_view window) {
    bool answer = false;
    shell_windows_.run_on_shell_thread([&] { answer = hooks_->close_requested(window); });
    shell_windows_.drain();
    return answer;
  }
  void set(bool lightweight, bool mirroring) {
    auto inner = state_.inner->write();
    inner->lightweight_tray_mode = lightweight;
    inner->mirror_active = mirroring;
  }

  hv::testing::RecordingDesktopShell shell_windows_;
  DesktopWindows windows_{shell_windows_, std::nullopt, input_};
  Lifetime lifetime_;
  std::optional<AppShellHooks> hooks_;  // takes the state made by SetUp
};

TEST_F(CloseRuleTest, MainGoesOnlyInLightweightModeWithoutMirroringAndABusyLockHides) {
  shell_windows_.run_on_shell_thread([&] {
    (void)shell_windows_.create_window(labelled("main"));
    (void)shell_windows_.create_window(dropzone_window_spec(true));
  });
  shell_windows_.drain();
  shell_windows_.take_log();

  set(true, false);
  EXPECT_TRUE(close("main"));
  EXPECT_EQ(shell_windows_.take_log(), Log{});
  set(true, true);
  EXPECT_FALSE(close("main"));
  EXPECT_EQ(shell_windows_.take_log(), (Log{"main hide"}));
  set(false, false);
  EXPECT_FALSE(close("main"));
  EXPECT_EQ(shell_windows_.take_log(), (Log{"main hide"}));
  set(true, false);
  EXPECT_FALSE(close("dropzone"));
  EXPECT_EQ(shell_windows_.take_log(), (Log{"dropzone hide"}));

  // A writer holding the lock: the close does not wait for it, and hides.
  {
    auto held = state_.inner->write();
    bool answer = true;
    std::thread closing([&] { answer = close("main"); });
    closing.join();
    EXPECT_FALSE(answer);
  }
  EXPECT_EQ(shell_windows_.take_log(), (Log{"main hide"}));
}

// Once no window is shown, the hidden ones go by the same rule, and nothing is done to them here.
TEST_F(CloseRuleTest, HiddenWindowsGoByTheSameRule) {
  for (const auto& [lightweight, mirroring, may_go] :
       {std::tuple{true, false, true}, {true, true, false}, {false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "lightweight " << lightweight << ", mirroring " << mirroring);
    set(lightweight, mirroring);
    EXPECT_EQ(hooks_->hidden_windows_may_go(), may_go);
  }
  set(true, false);
  {
    auto held = state_.inner->write();
    bool answer = true;
    std::thread asking([&] { answer = hooks_->hidden_windows_may_go(); });
    asking.join();
    EXPECT_FALSE(answer);
  }
  EXPECT_EQ(shell_windows_.take_log(), Log{});
}

TEST_F(CloseRuleTest, TrayItemsReachTheWindowsAndQuitReturnsTheCursorFirst) {
  hooks_->tray_menu_item("show");
  hooks_->tray_menu_item("dropzone");
  hooks_->tray_menu_item("unknown");
  shell_windows_.drain();
  EXPECT_EQ(shell_windows_.take_log(), (Log{"dropzone create focused"}));  // no main in the configuration
  hooks_->tray_menu_item("quit");
  EXPECT_EQ(input_->releases(), 1);
  EXPECT_TRUE(lifetime_.quitting.load());
  EXPECT_EQ(shell_windows_.take_log(), (Log{"exit 0"}));
}

}  // namespace
}  // namespace hv::app::testing
