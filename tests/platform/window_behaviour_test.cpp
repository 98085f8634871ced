/*
 * These tests drive WindowBehaviour against a FakeWindow and a Desktop whose hooks read the
 * Desktop's own fields, so a test can change window state, `has_window` or `tray` and then call
 * tray_clicked, close_requested, show_main or tray_menu_chosen. Each check then compares the
 * operations the window recorded and the counts of close hints and quits.
 */
#include "platform/window_behaviour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// A window that records what was done to it and follows it in its state.
class FakeWindow : public WindowControl {
 public:
  bool is_visible = true;
  bool is_focused = true;
  bool is_minimized = false;
  std::vector<std::string> ops;

  bool visible() const override { return is_visible; }
  bool focused() const override { return is_focused; }
  // The comma operator records the operation first and then applies its effect, so `ops` and the
  // state flags never disagree.
  void show() override { ops.push_back("show"), is_visible = true; }
  void unminimize() override { ops.push_back("unminimize"), is_minimized = false; }
  void focus() override { ops.push_back("focus"), is_focused = true; }
  // Hiding and minimising both drop focus, so a later tray click sees an unfocused window and
  // shows it again instead of hiding it.
  void hide() override { ops.push_back("hide"), is_visible = false, is_focused = false; }
  void minimize() override { ops.push_back("minimize"), is_minimized = true, is_focused = false; }
};

struct Desktop {
  FakeWindow window;
  bool has_window = true;
  bool tray = true;
  int hints = 0;
  int quits = 0;
  // The hooks capture `this`, so a Desktop must not be copied or moved. The lambdas read the
  // fields at call time, which lets a test flip `has_window` or `tray` after construction.
  WindowBehaviour behaviour{WindowBehaviour::Hooks{
      .main_window = [this]() -> WindowControl* { return has_window ? &window : nullptr; },
      .tray_shown = [this] { return tray; },
      .show_close_hint = [this] { ++hints; },
      .quit = [this] { ++quits; },
  }};
};

// This is the order of operations expected from every request to bring the main window forward.
const std::vector<std::string> kShowMain = {"show", "unminimize", "focus"};

TEST(WindowBehaviour, TrayClickTogglesOnVisibilityAndFocus) {
  struct Case {
    bool visible, focused;
    std::vector<std::string> ops;
  };
  // Only a window that is both visible and focused goes back to the tray. Every other combination
  // is shown.
  const Case cases[] = {
      {false, false, kShowMain},  // hidden
      {true, false, kShowMain},   // visible behind another window, or minimised
      {false, true, kShowMain},
      {true, true, {"hide"}},     // in front: back to the tray
  };
  for (const Case& c : cases) {
    // A fresh Desktop per case keeps `ops` and `hints` from one case out of the next.
    Desktop desktop;
    desktop.window.is_visible = c.visible;
    desktop.window.is_focused = c.focused;
    desktop.behaviour.tray_clicked();
    EXPECT_EQ(desktop.window.ops, c.ops) << "visible=" << c.visible << " focused=" << c.focused;
    EXPECT_EQ(desktop.hints, 0) << "a tray click never shows the close hint";
  }
}

TEST(WindowBehaviour, CloseHidesAndHintsOnlyTheFirstTime) {
  Desktop desktop;
  desktop.behaviour.close_requested();
  EXPECT_EQ(desktop.window.ops, std::vector<std::string>{"hide"});
  EXPECT_EQ(desktop.hints, 1);

  // Show, close (a hide with no hint), a tray click (shown), then close again: the hint count
  // stays at one and the window ends hidden.
  desktop.behaviour.show_main();
  desktop.behaviour.close_requested();
  desktop.behaviour.tray_clicked();  // hidden → shown
  desktop.behaviour.close_requested();
  EXPECT_EQ(desktop.hints, 1);
  EXPECT_FALSE(desktop.window.is_visible);
}

TEST(WindowBehaviour, CloseWithoutTrayMinimisesAndKeepsTheHintForTheTray) {
  Desktop desktop;
  desktop.tray = false;
  desktop.behaviour.close_requested();
  // With no tray, closing minimises instead of hiding.
  EXPECT_EQ(desktop.window.ops, std::vector<std::string>{"minimize"});
  EXPECT_TRUE(desktop.window.is_visible) << "a window without a tray must stay reachable";
  EXPECT_EQ(desktop.hints, 0);

  // A tray host appears later: the first hide into it is the one that explains itself.
  desktop.tray = true;
  // The hint was not used up by the minimise, so this first hide into the tray raises it.
  desktop.behaviour.close_requested();
  EXPECT_EQ(desktop.window.ops.back(), "hide");
  EXPECT_EQ(desktop.hints, 1);
}

TEST(WindowBehaviour, TrayMenuShowsOrQuits) {
  Desktop desktop;
  desktop.window.is_visible = false;
  desktop.behaviour.tray_menu_chosen("show");
  EXPECT_EQ(desktop.window.ops, kShowMain);
  // An unknown menu id adds no operation and does not quit.
  desktop.behaviour.tray_menu_chosen("other");
  EXPECT_EQ(desktop.window.ops, kShowMain);
  EXPECT_EQ(desktop.quits, 0);
  desktop.behaviour.tray_menu_chosen("quit");
  EXPECT_EQ(desktop.quits, 1);
}

TEST(WindowBehaviour, NothingHappensWithoutAWindow) {
  Desktop desktop;
  // main_window now returns nullptr, and every entry point must then leave the window untouched.
  desktop.has_window = false;
  desktop.behaviour.close_requested();
  desktop.behaviour.tray_clicked();
  desktop.behaviour.show_main();
  EXPECT_TRUE(desktop.window.ops.empty());
  EXPECT_EQ(desktop.hints, 0);
}

}  // namespace
}  // namespace orvane
