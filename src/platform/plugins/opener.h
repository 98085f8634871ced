#pragma once
// "plugin:opener|…": hands URLs and local files to the system's default application. Only what
// the capability's scopes admit is opened, and only with the default application: the page can
// never name a program or reach a shell.
//
// Commands: open_url {url, with?} → null; open_path {path, with?} → null.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/capability.h"
#include "platform/access_authority.h"
#include "platform/plugin.h"
#include "platform/scopes/path_scope.h"

namespace orvane {

// Opens a URI with the system's default handler and reports the failure text, or nothing on
// success, to `done` (on the UI thread).
class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  virtual void open(const std::string& uri,
                    std::function<void(std::optional<std::string>)> done) = 0;
};

class OpenerPlugin final : public Plugin {
 public:
  OpenerPlugin(std::unique_ptr<UriLauncher> launcher, const AccessAuthority& authority,
               const UserFolders& folders);

  std::string_view name() const override { return "opener"; }
  bool handle(std::string_view command, Call call) override;

 private:
  void launch(const std::string& uri, const Responder& responder);

  std::unique_ptr<UriLauncher> launcher_;
  config::CommandScope url_scope_;
  PathScope path_scope_;
};

// The address to hand to the opener for a page's request to open a new window: an http or https
// URL (scheme normalised to lower case), or nothing for any other scheme. The window itself never
// opens another.
std::optional<std::string> new_window_web_link(std::string_view uri);

// The file:// URI of an absolute path, every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace orvane
