#pragma once
// "plugin:path|…": the user's download folder, and joining and splitting path texts.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.h"

namespace orvane {

// The parts joined with "/", then normalised: empty parts dropped, "." removed, ".." taken back
// where a name precedes it, repeated and trailing slashes removed. An absolute later part does
// not restart the path. "." when nothing remains.
std::string join_paths(const std::vector<std::string>& parts);

// The folder part of `path`, as POSIX dirname: "/a/b/" → "/a", "/a" → "/", "a" → ".".
std::string dirname_of(std::string_view path);

class PathPlugin final : public Plugin {
 public:
  explicit PathPlugin(std::filesystem::path download_dir)
      : download_dir_(std::move(download_dir)) {}

  std::string_view name() const override { return "path"; }
  bool handle(std::string_view command, Call call) override;

 private:
  std::filesystem::path download_dir_;
};

}  // namespace orvane
