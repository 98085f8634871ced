#pragma once
// "plugin:dialog|…": the system's file choosers and message box. Every file or folder the user
// picks joins the runtime scope of the fs plug-in for the rest of the run, so the page may then
// read or write exactly what the user chose.
//
// Commands:
//   open {title?, filters?: [{name, extensions}], multiple?, directory?, recursive?, defaultPath?}
//        → null when cancelled, else a path, or a list of paths when `multiple`; a picked folder
//          admits its direct entries, or everything below it when `recursive`
//   save {title?, defaultPath?, filters?} → null when cancelled, else the path
//   message {message, title?} → null once the box is closed
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin.h"
#include "platform/scopes/path_scope.h"

namespace orvane {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};
void from_json(const Json& json, FileFilter& filter);

struct OpenDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
};

struct SaveDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

// The windows themselves. Each answers once, on the UI thread; an empty answer means cancelled.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  virtual void choose_open(const OpenDialogRequest& request,
                           std::function<void(std::vector<std::string>)> done) = 0;
  virtual void choose_save(const SaveDialogRequest& request,
                           std::function<void(std::optional<std::string>)> done) = 0;
  virtual void show_message(const std::string& title, const std::string& text,
                            std::function<void()> done) = 0;
};

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin(std::unique_ptr<DialogHost> host, std::shared_ptr<RuntimeScope> picks)
      : host_(std::move(host)), picks_(std::move(picks)) {}

  std::string_view name() const override { return "dialog"; }
  bool handle(std::string_view command, Call call) override;

 private:
  void open(std::string_view command, const Call& call);
  void save(std::string_view command, const Call& call);

  std::unique_ptr<DialogHost> host_;
  std::shared_ptr<RuntimeScope> picks_;
};

}  // namespace orvane
