#pragma once
// The desktop side of the plug-ins: GTK dialogs, the window's state, the default-application
// launcher and the user's folders. Thin on purpose; the
// plug-ins' rules live in their own files and are tested without a display.
#include <filesystem>
#include <functional>

#include "platform/plugins/dialog.h"
#include "platform/plugins/opener.h"
#include "platform/plugins/window.h"
#include "platform/scopes/path_scope.h"

typedef struct _GtkWindow GtkWindow;

namespace orvane {

using MainWindowLookup = std::function<GtkWindow*()>;

// The user's home, download, document, desktop and video folders as the desktop names them (XDG
// user directories), each falling back to its usual name under the home folder; `app_data` as
// given.
UserFolders desktop_user_folders(const std::filesystem::path& app_data);

// Native file choosers and message boxes, modal over window `main`.
class GtkDialogHost final : public DialogHost {
 public:
  explicit GtkDialogHost(MainWindowLookup window) : window_(std::move(window)) {}
  void choose_open(const OpenDialogRequest& request,
                   std::function<void(std::vector<std::string>)> done) override;
  void choose_save(const SaveDialogRequest& request,
                   std::function<void(std::optional<std::string>)> done) override;
  void show_message(const std::string& title, const std::string& text,
                    std::function<void()> done) override;

 private:
  MainWindowLookup window_;
};

class GtkWindowAccess final : public WindowAccess {
 public:
  explicit GtkWindowAccess(MainWindowLookup window) : window_(std::move(window)) {}
  bool visible() override;
  bool focused() override;
  bool minimized() override;
  void set_fullscreen(bool on) override;

 private:
  GtkWindow* window() const;
  MainWindowLookup window_;
};

// The default application for a URI (the browser, the mail client, the file manager), started
// directly, never through a shell.
class GioUriLauncher final : public UriLauncher {
 public:
  void open(const std::string& uri, std::function<void(std::optional<std::string>)> done) override;
};

}  // namespace orvane
