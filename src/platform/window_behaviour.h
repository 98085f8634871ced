#pragma once
// What window `main` does on a close request, on a click of the tray icon and on `show_main`.
// Kept apart from GTK so the decisions can be tested with a fake window.
#include <atomic>
#include <functional>
#include <string_view>

namespace orvane {

// The window operations the behaviour needs. A query that cannot be answered answers false.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool visible() const = 0;
  virtual bool focused() const = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
};

// The tray icon's menu, in this order, and the notification shown the first time the window
// goes to the tray.
inline constexpr std::string_view kTrayShowItem = "show";
inline constexpr std::string_view kTrayShowLabel = "Trevix'yı Aç";
inline constexpr std::string_view kTrayQuitItem = "quit";
inline constexpr std::string_view kTrayQuitLabel = "Çıkış";
inline constexpr std::string_view kCloseHintTitle = "Trevix arka planda çalışıyor";
inline constexpr std::string_view kCloseHintBody =
    "Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; "
    "tamamen kapatmak için simge menüsünden Çıkış.";

class WindowBehaviour {
 public:
  struct Hooks {
    std::function<WindowControl*()> main_window;  // null while there is none
    std::function<bool()> tray_shown;             // a tray icon can bring the window back
    std::function<void()> show_close_hint;        // the OS notification after the first hide
    std::function<void()> quit;                   // orderly stop with status 0
  };

  explicit WindowBehaviour(Hooks hooks) : hooks_(std::move(hooks)) {}

  // A close request of window `main`; the caller keeps the window alive. The window goes to the
  // tray when a tray icon is shown, and the first time it does so in this process the close hint
  // tells the user where it went. Without a tray icon the window is minimised instead, so the
  // user can still find it in the task bar, and no hint pointing at a tray is shown.
  void close_requested();

  // A left click (button released) on the tray icon: a hidden, minimised or unfocused window
  // comes forward; a visible, focused one goes to the tray without the close hint.
  void tray_clicked();

  // An item of the tray menu: "show" brings the window forward, "quit" ends the process.
  void tray_menu_chosen(std::string_view item);

  // Shows, unminimises and focuses window `main`, in this order.
  void show_main();

 private:
  Hooks hooks_;
  std::atomic<bool> hide_hint_shown_{false};
};

}  // namespace orvane
