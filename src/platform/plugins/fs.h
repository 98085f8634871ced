#pragma once
// "plugin:fs|…": the page's access to local files: downloads and exports written to disk, files
// read for an import.
//
// Every command that names a path checks it against its scope from the capability, joined with
// the runtime scope of the user's dialog picks, before anything on disk is touched ("forbidden
// path: {path}"). The check resolves links; the operation then follows no link at all (see
// safe_files.h), so nothing swapped in after the check can redirect it. All disk work runs on the
// runtime's blocking pool.
//
// Commands (raw-body calls carry their path or handle in a header, percent-encoded):
//   exists {path} → flag
//   mkdir {path, recursive?} → null
//   open {path, read?, write?, append?, create?, createNew?, truncate?} → handle id
//   write: body = bytes, header x-fs-rid → number of bytes written (no path test: the handle was
//          checked when it was opened)
//   write_file: body = bytes, header x-fs-path → null; replaces the file as a whole
//   read_text_file {path} → text (invalid UTF-8 replaced)
//   remove {path, recursive?} → null; a file, a link or an empty folder, or with `recursive` a
//          folder and everything below it (links removed, never followed)
// Open handles are closed with "plugin:resources|close" {rid}.
#include <map>
#include <memory>
#include <string>

#include "core/runtime.h"
#include "platform/access_authority.h"
#include "platform/plugin.h"
#include "platform/resource_table.h"
#include "platform/scopes/path_scope.h"

namespace orvane {

class FsPlugin final : public Plugin {
 public:
  FsPlugin(Runtime& runtime, std::shared_ptr<ResourceTable> resources,
           std::shared_ptr<const RuntimeScope> picks, const AccessAuthority& authority,
           const UserFolders& folders);

  std::string_view name() const override { return "fs"; }
  bool handle(std::string_view command, Call call) override;

 private:
  // The resolved form of `path` when the scope of `command` admits it; throws "forbidden path".
  std::filesystem::path admit(std::string_view command, const std::string& path) const;
  // Runs one command on the blocking pool.
  Json run(std::string_view command, const Call& call);
  Json open(std::string_view command, const Json& args);
  Json write(std::string_view command, const Call& call);
  Json write_file(std::string_view command, const Call& call) const;
  Json remove(std::string_view command, const std::string& path, bool recursive) const;

  Runtime& runtime_;
  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<const RuntimeScope> picks_;
  std::map<std::string, PathScope, std::less<>> scopes_;
};

}  // namespace orvane
