/*
 * Reloads the web view after its page process ends. The terminated signal records the last app
 * address shown, runs the caller's hook and schedules one idle reload. That reload loads the
 * address with a notice script added, or shows an error page there when the previous end was under
 * kPageFailsAgainWithin ago. Each finished load restarts the timer that later removes the notice
 * script.
 */
#include "platform/page_recovery.h"

#include "core/json.h"
#include "platform/ipc_guard.h"
#include "platform/shell_context.h"

namespace orvane {
namespace {

// Drawn by the shell over whatever the page shows, outside the page's own tree, so it appears
// whatever state the reloaded page is in. Closed by its button.
std::string notice_script() {
  // The notice text is inserted as a JSON string literal, so quotes or backslashes in it cannot
  // break the script.
  return "(() => {\n"
         "  const box = document.createElement('div');\n"
         "  box.setAttribute('role', 'status');\n"
         "  box.dataset.test = 'page-recovered';\n"
         "  box.style.cssText = 'position:fixed;top:12px;left:50%;transform:translateX(-50%);"
         "z-index:2147483647;display:flex;gap:12px;align-items:center;padding:10px 14px;"
         "border-radius:8px;background:#1e222d;color:#e6e8ec;border:1px solid #2a2f3c;"
         "font:14px system-ui,sans-serif;box-shadow:0 4px 16px rgba(0,0,0,.4)';\n"
         "  const text = document.createElement('span');\n"
         "  text.textContent = " +
         Json(std::string(kPageRecoveredNotice)).dump() +
         ";\n"
         "  const close = document.createElement('button');\n"
         "  close.type = 'button';\n"
         "  close.textContent = 'Kapat';\n"
         "  close.style.cssText = 'background:none;border:1px solid #3a4150;color:inherit;"
         "border-radius:6px;padding:4px 10px;cursor:pointer;font:inherit';\n"
         "  close.addEventListener('click', () => box.remove());\n"
         "  box.append(text, close);\n"
         "  document.body.append(box);\n"
         "})();\n";
}

// A JSON string that a script element cannot end early.
std::string script_string(const std::string& text) {
  // Each "</" becomes "<\/", which JSON reads as the same two characters, so "</script>" in the
  // address cannot close the page's script element; the search resumes past the three written
  // characters. Example: a</b comes out as "a<\/b".
  std::string json = Json(text).dump();
  for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3))
    json.replace(at, 2, "<\\/");
  return json;
}

// Shown in place of the page at its own address: its button loads the page itself again.
std::string error_page(const std::string& uri) {
  // The address goes through script_string, so the button's location.replace returns to exactly
  // the address that failed.
  return R"html(<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<title>Trevix Orvane Desk</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #0f1115;
         color: #e6e8ec; font: 15px system-ui, sans-serif; }
  main { max-width: 460px; padding: 24px; text-align: center; }
  h1 { font-size: 1.2rem; margin: 0 0 12px; }
  p { color: #9aa1ad; margin: 0 0 20px; line-height: 1.5; }
  button { background: #2dd4bf; color: #04201c; border: 0; border-radius: 8px; padding: 8px 18px;
           font: inherit; font-weight: 600; cursor: pointer; }
</style>
</head>
<body>
<main>
  <h1 data-test="page-failed">Sayfa açılamadı</h1>
  <p>Sayfa kısa sürede ikinci kez beklenmedik şekilde kapandı. Yeniden yüklemeyi deneyebilirsin.</p>
  <button type="button" data-test="page-reload" id="reload" autofocus>Yeniden Yükle</button>
</main>
<script>
  document.getElementById('reload').addEventListener('click', () => location.replace()html" +
         script_string(uri) + R"html());
</script>
</body>
</html>
)html";
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view, std::string start_uri,
                           std::function<void()> page_ended)
    : view_(view), start_uri_(std::move(start_uri)), page_ended_(std::move(page_ended)) {
  // All three handlers get this object as data, which is how the destructor disconnects them.
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
}

PageRecovery::~PageRecovery() {
  g_signal_handlers_disconnect_by_data(view_, this);
  // A reload still waiting in the loop would otherwise run on a destroyed object.
  if (pending_ != 0) g_source_remove(pending_);
  drop_notice();
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  // What the view shows from now until the reload is no longer the page's own address.
  if (self->pending_ == 0) self->ended_at_ = self->shown_uri_;
  // The hook runs on every end, even while a reload is already pending.
  if (self->page_ended_) self->page_ended_();
  // Loaded from the loop, once the view has finished with the end of its process.
  if (self->pending_ == 0) {
    // Several ends before the loop runs share one idle reload.
    self->pending_ = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<PageRecovery*>(data);
          // Cleared before bring_back, so the next end is recorded and scheduled again.
          self->pending_ = 0;
          self->bring_back();
          return G_SOURCE_REMOVE;
        },
        self);
  }
}

void PageRecovery::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  // The view forgets its address when its process ends, so the last one of the app is kept.
  const char* uri = webkit_web_view_get_uri(view);
  // Addresses outside the app's origin are ignored, so a page that navigated away still reloads at
  // the last app address.
  if (uri != nullptr && on_origin(uri, config::kAppOrigin))
    static_cast<PageRecovery*>(data)->shown_uri_ = uri;
}

void PageRecovery::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Every finished load restarts the removal timer while a notice is installed.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<PageRecovery*>(data)->drop_notice_later();
}

void PageRecovery::bring_back() {
  const auto now = std::chrono::steady_clock::now();
  // Example: ends at 0 s and 12 s, and the second is within 30 s of the first, so it gets the
  // error page; last_end_ moves on every end, so ends 25 s apart keep failing.
  const bool fails_again = last_end_ && now - *last_end_ < kPageFailsAgainWithin;
  last_end_ = now;
  // With no app address seen yet, ended_at_ is empty and start_uri_ is loaded.
  const std::string uri = ended_at_.empty() ? start_uri_ : ended_at_;
  // A notice left from an earlier reload is removed before either branch, so the error page never
  // gets it.
  drop_notice();
  if (fails_again) {
    // The error page is loaded as the content of the failed address itself.
    webkit_web_view_load_alternate_html(view_, error_page(uri).c_str(), uri.c_str(), uri.c_str());
    return;
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // Drawn at document end in the top frame of every load for as long as it stays in the content
  // manager.
  notice_ = webkit_user_script_new(notice_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, notice_);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void PageRecovery::drop_notice_later() {
  if (notice_ == nullptr) return;
  // An earlier timer is replaced, so the delay counts from the latest finished load.
  if (notice_end_ != 0) g_source_remove(notice_end_);
  notice_end_ = g_timeout_add_seconds(
      static_cast<guint>(kNoticeOutlivesLoad.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<PageRecovery*>(data);
        self->notice_end_ = 0;
        self->drop_notice();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageRecovery::drop_notice() {
  if (notice_end_ != 0) {
    g_source_remove(notice_end_);
    notice_end_ = 0;
  }
  if (notice_ == nullptr) return;
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_),
                                            notice_);
  // Releases the reference taken by webkit_user_script_new once the manager no longer holds the
  // script.
  webkit_user_script_unref(notice_);
  notice_ = nullptr;
}

}  // namespace orvane
