#pragma once
// Window `main`: a GTK window holding the web view that shows the front end.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/page_input_order.h"
#include "platform/page_recovery.h"
#include "platform/scheme_handler.h"
#include "platform/shell_context.h"
#include "platform/window_behaviour.h"

namespace orvane {

struct MainWindowOptions {
  std::filesystem::path data_dir;   // web storage and cookies live under it, kept between runs
  std::filesystem::path cache_dir;
  std::string run_key;              // handed to the top frame only
  bool automation = false;
  GdkPixbuf* icon = nullptr;        // the application's default window icon, if any
  // The user asked to close the window. The window stays alive whatever the handler does.
  std::function<void()> on_close_request;
  // The page asked for a new window on this http(s) address (a link with a target in a frame
  // that cannot open one itself); the window stays as it is.
  std::function<void(const std::string&)> on_new_window_link;
  // The automation session asked to close the page (its end): the program quits.
  std::function<void()> on_automation_end;
  // A new document starts loading in the web view (the first page, a reload, a navigation): what
  // the page listened for is gone until its new document listens again.
  std::function<void()> on_page_load_started;
  // The page's process ended (a crash, the memory limit); the page is loaded again after it. What
  // the page held open in the back end can no longer be reached from it.
  std::function<void()> on_page_ended;
};

class MainWindow final : public WindowControl {
 public:
  MainWindow(GtkApplication* application, const ShellContext& context, SchemeHandler& scheme,
             const MainWindowOptions& options);

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  // WindowControl
  bool visible() const override;
  bool focused() const override;
  void show() override;
  void unminimize() override;
  void focus() override;
  void hide() override;
  void minimize() override;

  // Runs a script in the top frame of the page.
  void run_script(const std::string& script);

 private:
  WebKitWebContext* make_web_context(SchemeHandler& scheme, const MainWindowOptions& options);
  WebKitUserContentManager* make_content_manager(const std::string& run_key);

  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::function<void()> on_close_request_;
  std::function<void()> on_automation_end_;
  std::function<void()> on_page_load_started_;
  std::function<void(const std::string&)> on_new_window_link_;
  std::unique_ptr<PageInputOrder> input_order_;
  std::unique_ptr<PageRecovery> recovery_;
};

}  // namespace orvane
