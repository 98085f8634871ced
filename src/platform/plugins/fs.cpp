/*
 * Serves the fs commands. `handle` accepts only known command names and moves each call onto the
 * runtime's blocking pool, where `run` sends it to the matching method. Every path command first
 * passes `admit`, which checks the path against the PathScope the constructor built for that
 * command, joined with the dialog picks. `open` stores an OpenFile in the shared resource table
 * and answers its id; `write` finds that OpenFile again by the id in a header. System errors are
 * rewritten by `disk_step` into command errors that name the failed step and the path.
 */
#include "platform/plugins/fs.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "core/args.h"
#include "core/text.h"
#include "platform/plugins/plugin_support.h"
#include "core/safe_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The commands that carry a path; each gets its own scope in the constructor. "write" is absent
// because it carries a handle, not a path.
constexpr std::string_view kPathCommands[] = {"exists",     "mkdir",          "open",
                                              "write_file", "read_text_file", "remove"};

class OpenFile final : public Resource {
 public:
  // `writable` is fixed when the file is opened and never changes.
  OpenFile(safe_files::UniqueFd fd, bool writable) : fd_(std::move(fd)), writable_(writable) {}

  size_t write(std::string_view bytes) {
    // Refuses a handle that was opened without write or append.
    if (!writable_) throw CommandError("Dosya yazmak için açılmadı");
    std::lock_guard lock(mutex_);
    safe_files::write_all(fd_.get(), bytes);
    // The given length is answered only when write_all has returned without throwing.
    return bytes.size();
  }

 private:
  std::mutex mutex_;  // writes to one file never interleave
  safe_files::UniqueFd fd_;
  bool writable_;
};

// Runs `step`, turning a system error into the user's text "{what}: {reason}".
template <class Step>
auto disk_step(const std::string& what, Step step) {
  // Only std::system_error is rewritten; any other exception passes through unchanged.
  try {
    return step();
  } catch (const std::system_error& e) {
    // E.g. "Silinemedi: /x/y" becomes "Silinemedi: /x/y: No such file or directory".
    throw CommandError(what + ": " + e.code().message());
  }
}

}  // namespace

FsPlugin::FsPlugin(Runtime& runtime, std::shared_ptr<ResourceTable> resources,
                   std::shared_ptr<const RuntimeScope> picks, const AccessAuthority& authority,
                   const UserFolders& folders)
    : runtime_(runtime), resources_(std::move(resources)), picks_(std::move(picks)) {
  // The scope key is the full command name, e.g. "plugin:fs|exists".
  for (std::string_view command : kPathCommands) {
    scopes_.emplace(command,
                    PathScope(authority.scope_of("plugin:fs|" + std::string(command)), folders));
  }
}

fs::path FsPlugin::admit(std::string_view command, const std::string& path) const {
  // The lookup cannot miss: only the commands in kPathCommands call admit, and the constructor
  // made a scope for each one.
  auto resolved = scopes_.find(command)->second.admit(path, picks_.get());
  // An empty result means the scope refused the path.
  if (!resolved) throw CommandError("forbidden path: " + path);
  return *resolved;
}

Json FsPlugin::open(std::string_view command, const Json& object) {
  const Args args(command, object);
  const auto path = args.required<std::string>("path");
  const bool write = args.optional<bool>("write").value_or(false);
  const bool append = args.optional<bool>("append").value_or(false);
  // Read is the default only when neither write nor append is asked for. E.g. {write: true} opens
  // O_WRONLY, while {write: true, read: true} opens O_RDWR.
  const bool read = args.optional<bool>("read").value_or(!write && !append);
  const bool create = args.optional<bool>("create").value_or(false);
  const bool create_new = args.optional<bool>("createNew").value_or(false);
  const bool truncate = args.optional<bool>("truncate").value_or(false);
  // Creating or truncating needs write access, so these flags are refused on a read-only open.
  if ((create || create_new || truncate) && !write && !append) {
    throw CommandError("Dosya açılamadı: oluşturmak ya da boşaltmak için yazma izni gerekir");
  }
  // The arguments are checked before the path, and the path before any disk access.
  const fs::path target = admit(command, path);

  int flags = (write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (create || create_new) flags |= O_CREAT;
  // Together with O_CREAT, O_EXCL makes the open fail when the file already exists.
  if (create_new) flags |= O_EXCL;
  if (truncate) flags |= O_TRUNC;
  auto file = disk_step("Dosya açılamadı: " + path,
                        [&] { return safe_files::open_file(target, flags); });
  // The table owns the file from here on; its id is the answer.
  return resources_->add(std::make_shared<OpenFile>(std::move(file), write || append));
}

Json FsPlugin::write(std::string_view command, const Call& call) {
  // The handle id arrives as text in a header, since the body carries the bytes.
  const std::string rid_text = required_header(call, command, "x-fs-rid");
  std::uint32_t rid = 0;
  try {
    // Text that is not a number makes stoul throw, and the catch answers "invalid handle".
    rid = static_cast<std::uint32_t>(std::stoul(rid_text));
  } catch (const std::exception&) {
    throw CommandError("Geçersiz dosya tanıtıcısı: " + rid_text);
  }
  // A null result (no such handle) is refused with the same text as a malformed id.
  std::shared_ptr<OpenFile> file = resources_->get<OpenFile>(rid);
  if (!file) throw CommandError("Geçersiz dosya tanıtıcısı: " + rid_text);
  // The bytes are viewed, not copied; the call they belong to stays alive for the whole offloaded
  // task.
  const std::string_view bytes = call.body.view();
  return disk_step("Dosya yazılamadı", [&] { return file->write(bytes); });
}

// A link is removed itself, not its target. Its target is what the scope judges, as for every
// command; its own place must be admitted too.
Json FsPlugin::remove(std::string_view command, const std::string& path, bool recursive) const {
  // Admit resolves links, so `place` starts as the link's target.
  fs::path place = admit(command, path);
  std::string_view given = path;
  while (given.size() > 1 && given.back() == '/') given.remove_suffix(1);
  const fs::path name = fs::path(given).filename();
  // "." and ".." never name a link, so the extra check is skipped for them.
  if (name != "." && name != "..") {
    // Only the parent is resolved, so the last name stays as written. E.g. for "/d/link" pointing
    // to "/e/f", `place` is "/e/f" and `folder / name` is "/d/link". The two differ, so "/d/link"
    // is what gets removed, and it must be admitted too.
    const auto folder = resolve_for_scope(fs::path(given).parent_path());
    if (folder && *folder / name != place) {  // the last name is a link
      place = *folder / name;
      if (!scopes_.find(command)->second.admits(place, picks_.get())) {
        throw CommandError("forbidden path: " + path);
      }
    }
  }
  disk_step("Silinemedi: " + path, [&] {
    if (recursive)
      safe_files::remove_tree(place);
    else
      safe_files::remove_entry(place);
  });
  return nullptr;
}

Json FsPlugin::write_file(std::string_view command, const Call& call) const {
  const std::string path = required_header(call, command, "x-fs-path");
  const fs::path target = admit(command, path);
  const std::string_view bytes = call.body.view();
  disk_step("Dosya yazılamadı: " + path, [&] { safe_files::replace_file(target, bytes); });
  return nullptr;
}

Json FsPlugin::run(std::string_view command, const Call& call) {
  // These three take headers, a body, or their own flags, so they are sent off before the shared
  // `path` argument is read.
  if (command == "write") return write(command, call);
  if (command == "write_file") return write_file(command, call);
  if (command == "open") return open(command, call.args);
  const Args args(command, call.args);
  const auto path = args.required<std::string>("path");
  // Remove runs its own admission, including the link's own place.
  if (command == "remove")
    return remove(command, path, args.optional<bool>("recursive").value_or(false));
  const fs::path target = admit(command, path);
  if (command == "exists") {
    return disk_step("Dosya denetlenemedi: " + path,
                     [&] { return safe_files::entry_exists(target); });
  }
  if (command == "mkdir") {
    const bool recursive = args.optional<bool>("recursive").value_or(false);
    disk_step("Klasör oluşturulamadı: " + path,
              [&] { safe_files::make_folder(target, recursive); });
    return nullptr;
  }
  // Only read_text_file reaches this point, since handle lets nothing else through.
  return disk_step("Dosya okunamadı: " + path, [&] {  // read_text_file
    // The descriptor from open_file lives until the end of this full expression, long enough for
    // read_all.
    return to_valid_utf8(safe_files::read_all(safe_files::open_file(target, O_RDONLY).get()));
  });
}

bool FsPlugin::handle(std::string_view command, Call call) {
  if (command != "write" && std::find(std::begin(kPathCommands), std::end(kPathCommands),
                                      command) == std::end(kPathCommands)) {
    return false;
  }
  // Copied before `call` is moved into the task.
  Responder responder = call.responder;
  answer_offloaded(runtime_, std::move(responder),
                   [this, name = std::string(command),
                    call = std::make_shared<const Call>(std::move(call))]() -> Json {
                     return run(name, *call);
                   });
  return true;
}

}  // namespace orvane
