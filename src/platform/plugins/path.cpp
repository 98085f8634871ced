/*
 * Serves three path commands. One returns the download folder fixed at construction; join and
 * dirname work on plain text without touching the file system. Each answers through answer_now, so
 * a missing argument or an unknown folder name rejects the call.
 */
#include "platform/plugins/path.h"

#include "core/args.h"
#include "platform/plugins/plugin_support.h"

namespace orvane {

std::string join_paths(const std::vector<std::string>& parts) {
  const bool absolute = !parts.empty() && !parts.front().empty() && parts.front().front() == '/';
  std::vector<std::string_view> names;
  for (const std::string& part : parts) {
    std::string_view rest = part;
    while (!rest.empty()) {
      const size_t slash = std::min(rest.find('/'), rest.size());
      const std::string_view name = rest.substr(0, slash);
      rest.remove_prefix(std::min(slash + 1, rest.size()));
      if (name.empty() || name == ".") continue;
      // ".." drops the previous name unless that name is itself "..". In a relative path a leading
      // ".." is kept: {"a/b", "../c"} gives "a/c" and {"..", "x"} gives "../x", while {"/", ".."}
      // gives "/".
      if (name == ".." && !names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (name != ".." || !absolute) {
        names.push_back(name);  // ".." above the root of an absolute path stays at the root
      }
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out.empty() ? "." : out;
}

std::string dirname_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are removed first, so "/a/b/" is read as "/a/b". "//" trims to "/", whose
  // folder part is empty, so the result is "/".
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder.empty() ? "/" : std::string(folder);
}

bool PathPlugin::handle(std::string_view command, Call call) {
  const Args args(command, call.args);
  if (command == "resolve_directory") {
    answer_now(call.responder, [&]() -> Json {
      const auto directory = args.required<std::string>("directory");
      // Only the name "Download" is known; any other name rejects the call.
      if (directory != "Download") throw CommandError("Bilinmeyen klasör: " + directory);
      return download_dir_.string();
    });
  } else if (command == "join") {
    answer_now(call.responder, [&]() -> Json {
      return join_paths(args.required<std::vector<std::string>>("paths"));
    });
  } else if (command == "dirname") {
    answer_now(call.responder,
               [&]() -> Json { return dirname_of(args.required<std::string>("path")); });
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane
