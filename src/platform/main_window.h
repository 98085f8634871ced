#pragma once
// Window `main`: a GTK window holding the web view that shows the front end.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "platform/scheme_handler.h"
#include "platform/shell_context.h"

namespace orvane {

struct MainWindowOptions {
  std::filesystem::path data_dir;   // web storage and cookies live under it, kept between runs
  std::filesystem::path cache_dir;
  std::string run_key;              // handed to the top frame only
  bool automation = false;
};

class MainWindow {
 public:
  MainWindow(GtkApplication* application, const ShellContext& context, SchemeHandler& scheme,
             const MainWindowOptions& options);

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  // Shows, unminimises and focuses the window.
  void show();
  // Runs a script in the top frame of the page.
  void run_script(const std::string& script);

 private:
  WebKitWebContext* make_web_context(SchemeHandler& scheme, const MainWindowOptions& options);
  WebKitUserContentManager* make_content_manager(const std::string& run_key);

  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
};

}  // namespace orvane
