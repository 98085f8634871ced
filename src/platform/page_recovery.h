#pragma once
// Brings the page back when its process ends (a crash, the memory limit): the same address is
// loaded again, so the user finds the view they were on and stays signed in, and a short notice
// says what happened. A page that ends again soon after gets a plain error page with a reload
// button instead, so a page that cannot live never loops.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

inline constexpr std::string_view kPageRecoveredNotice =
    "Sayfa beklenmedik şekilde kapandı ve yeniden yüklendi.";

// How soon a second end counts as the page failing again.
inline constexpr std::chrono::seconds kPageFailsAgainWithin{30};

// How long after the brought-back page has loaded the notice is still drawn on a page that loads:
// a load that follows at once (one the view starts itself, a stale end of the old load) must not
// lose it.
inline constexpr std::chrono::seconds kNoticeOutlivesLoad{5};

class PageRecovery {
 public:
  // `start_uri` is loaded when the page had not shown an address of the app's own yet; `page_ended`
  // runs first, on every end.
  PageRecovery(WebKitWebView* view, std::string start_uri, std::function<void()> page_ended);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_uri_changed(WebKitWebView* view, GParamSpec* spec, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void bring_back();
  void drop_notice();
  void drop_notice_later();

  WebKitWebView* view_;
  std::string start_uri_;
  std::function<void()> page_ended_;
  std::string shown_uri_;  // the last address of the app's own that the page showed
  std::string ended_at_;   // the one it showed when its process ended
  std::optional<std::chrono::steady_clock::time_point> last_end_;
  WebKitUserScript* notice_ = nullptr;  // in the content manager until shortly after the reload
  guint pending_ = 0;
  guint notice_end_ = 0;  // the timer that drops the notice
};

}  // namespace orvane
