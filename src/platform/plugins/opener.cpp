/*
 * Turns an open_url or open_path call into one URI and hands it to the launcher, which answers the
 * call later. Each command has its own scope, taken from the access authority at construction. A
 * URL is normalised and then tested, and a path must be admitted by the path scope. Any refusal or
 * bad argument rejects the call before anything is launched.
 */
#include "platform/plugins/opener.h"

#include <cctype>

#include "core/args.h"
#include "platform/plugins/plugin_support.h"
#include "platform/scopes/url_scope.h"

namespace orvane {

OpenerPlugin::OpenerPlugin(std::unique_ptr<UriLauncher> launcher, const AccessAuthority& authority,
                           const UserFolders& folders)
    : launcher_(std::move(launcher)),
      url_scope_(authority.scope_of("plugin:opener|open_url")),
      path_scope_(authority.scope_of("plugin:opener|open_path"), folders) {}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

std::optional<std::string> new_window_web_link(std::string_view uri) {
  std::string url = normalize_open_url(uri);
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  return std::nullopt;
}

void OpenerPlugin::launch(const std::string& uri, const Responder& responder) {
  // The responder is captured by value so that the launcher's later callback can still answer
  // after handle has returned.
  launcher_->open(uri, [responder](std::optional<std::string> failure) {
    if (failure) {
      responder.reject("Açılamadı: " + *failure);
    } else {
      responder.resolve(nullptr);
    }
  });
}

bool OpenerPlugin::handle(std::string_view command, Call call) {
  if (command != "open_url" && command != "open_path") return false;
  std::string uri;
  try {
    const Args args(command, call.args);
    const auto program = args.optional<std::string>("with");
    if (command == "open_url") {
      uri = normalize_open_url(args.required<std::string>("url"));
      if (auto refusal = refuse_open_url(uri, program, url_scope_)) throw CommandError(*refusal);
    } else {
      const auto path = args.required<std::string>("path");
      const auto resolved = path_scope_.admit(path);
      // A path call that names a program is refused outright, even when the path is admitted.
      if (!resolved || program) {
        throw CommandError("Not allowed to open path " + path +
                           (program ? " with " + *program : ""));
      }
      uri = file_uri(*resolved);
    }
  } catch (const std::exception& e) {
    call.responder.reject(e.what());
    return true;
  }
  launch(uri, call.responder);
  return true;
}

}  // namespace orvane
