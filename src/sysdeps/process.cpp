/*
 * Looks programs up on a PATH-style list and runs them with posix_spawnp. It waits for the exit
 * status and turns start failures and deaths by signal into std::runtime_error.
 */
#include "sysdeps/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvane::sysdeps {

bool is_on_path(std::string_view program, std::string_view path_list) {
  // A name containing a slash is a path rather than a lookup, so it is answered false instead of
  // being resolved.
  if (program.empty() || program.find('/') != std::string_view::npos) return false;
  while (true) {
    size_t colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(program);
      struct stat info {};
      // stat follows symbolic links, so a link to an executable regular file counts.
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    path_list.remove_prefix(colon + 1);
  }
}

bool is_on_system_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  return path != nullptr && is_on_path(program, path);
}

int run_command(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("run_command needs a program");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes non-const pointers but does not change the strings, which live in argv for
  // the whole call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno.
  int spawn_error = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (spawn_error != 0) {
    throw std::runtime_error(argv[0] + " başlatılamadı: " + std::strerror(spawn_error));
  }

  int status = 0;
  // The wait is retried when a signal interrupts it. With no options, waitpid returns only once
  // the child has ended, so any status that is not a normal exit is a death by signal.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(argv[0] + " beklenemedi: " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  throw std::runtime_error(argv[0] + " " + std::to_string(WTERMSIG(status)) +
                           " sinyaliyle sonlandı");
}

}  // namespace orvane::sysdeps
