/*
 * TempHome builds a tree of user folders, a hidden folder and an outside folder under a fresh
 * mkdtemp directory. For its lifetime it points HOME at the home subfolder, then restores HOME and
 * deletes the tree when destroyed. Tests build paths from root(), home() and outside() and hand
 * folders() to the code under test. call_plugin wraps the arguments in a PendingCall named like a
 * real plug-in call, runs the command and returns its answer, throwing when the plug-in does not
 * handle that command.
 */
#pragma once
// A throwaway home folder with the usual user folders, a hidden folder and a place outside it,
// and a way to call one plug-in command and wait for its answer.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/access_authority.h"
#include "platform/plugin.h"
#include "platform/scopes/path_scope.h"
#include "support/call_recorder.h"

namespace orvane::testing {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "orvane-home-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    for (const char* dir : {"home/Downloads", "home/Documents", "home/Desktop", "home/Videos",
                            "home/.ssh", "home/.local/share/app", "outside"}) {
      fs::create_directories(root_ / dir);
    }
    // HOME is changed for the whole process; each instance restores the value it found, so
    // instances that nest undo in reverse order.
    previous_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", home().c_str(), 1);
  }
  ~TempHome() {
    ::setenv("HOME", previous_home_.c_str(), 1);
    std::error_code ignored;
    // Owner permissions are added back first so remove_all can enter folders a test made
    // unreadable; errors are ignored so the destructor never throws.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path outside() const { return root_ / "outside"; }
  // These are the same folders the constructor created, so every one of them exists.
  UserFolders folders() const {
    return {.home = home(),
            .download = home() / "Downloads",
            .document = home() / "Documents",
            .desktop = home() / "Desktop",
            .video = home() / "Videos",
            .app_data = home() / ".local/share/app"};
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Parent folders are created first; binary mode writes the text byte for byte and truncates an
    // existing file.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // lstat reports a link's own mode rather than its target's; the mask keeps the permission bits
  // plus the setuid, setgid and sticky bits.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

 private:
  fs::path root_;
  std::string previous_home_;
};

// Calls `command` of `plugin` and waits for the answer. Raw-body calls pass `body` and headers.
inline Answer call_plugin(Plugin& plugin, std::string_view command, Json args = Json::object(),
                          std::string body = {}, std::map<std::string, std::string> headers = {}) {
  // The call name takes the form "plugin:<plug-in name>|<command>", as a real call would carry it.
  PendingCall pending("plugin:" + std::string(plugin.name()) + "|" + std::string(command),
                      std::move(args));
  pending.call().body = ByteBuffer::copy_of(body);
  pending.call().headers = std::move(headers);
  // A false result means the command is unknown to the plug-in, which is turned into an exception
  // here.
  if (!plugin.handle(command, pending.call())) {
    throw std::runtime_error("the plug-in does not know " + std::string(command));
  }
  return pending.answer();
}

}  // namespace orvane::testing
