#include "platform/plugins/updater/package_installer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/plugins/updater/semver.h"

namespace orvane::updater {
namespace fs = std::filesystem;
namespace {

bool is_executable_file(const fs::path& file) {
  struct stat info{};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

bool has_program_and_marker(const fs::path& dir) {
  std::error_code ignored;
  return is_executable_file(dir / kProgramName) && fs::is_regular_file(dir / kInstallMarker, ignored);
}

// A fresh folder beside `install_dir`, so the final rename stays on one file system.
fs::path make_staging_dir(const fs::path& install_dir) {
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX"))
          .string();
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("Güncelleme hazırlanamadı (" + install_dir.string() + "): " +
                             std::strerror(errno));
  }
  return pattern;
}

void unpack(int package_fd, const fs::path& into) {
  // tar reads the package from the very file that was verified, through its standard input; GNU
  // tar refuses members that would land outside `into` (absolute names, "..").
  const std::string target = into.string();
  const char* argv[] = {"tar",         "--extract",    "--gzip", "--no-same-owner", "--file", "-",
                        "--directory", target.c_str(), nullptr};
  const int input = ::dup(package_fd);
  if (input < 0 || ::lseek(input, 0, SEEK_SET) != 0) {
    const int failure = errno;
    if (input >= 0) ::close(input);
    throw std::runtime_error(std::string("Güncelleme paketi açılamadı: ") + std::strerror(failure));
  }
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
  g_subprocess_launcher_take_stdin_fd(launcher, input);
  GError* error = nullptr;
  GSubprocess* tar = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  gchar* errors = nullptr;
  bool ok = false;
  if (tar != nullptr) {
    if (g_subprocess_communicate_utf8(tar, nullptr, nullptr, nullptr, &errors, &error)) {
      ok = g_subprocess_get_successful(tar);
    }
    g_object_unref(tar);
  }
  std::string reason = error ? error->message : (errors ? errors : "");
  g_clear_error(&error);
  g_free(errors);
  if (!ok) {
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    throw std::runtime_error("Güncelleme paketi açılamadı" +
                             (reason.empty() ? std::string() : ": " + reason));
  }
}

// Refuses a package whose own version is not the one offered or not newer than the running one:
// a properly signed old build offered under a new number would otherwise roll the program back.
void check_version(const fs::path& tree, const VersionCheck& versions) {
  const std::string carried = marker_version(tree);
  const auto carried_version = parse_semver(carried);
  const auto offered_version = parse_semver(versions.offered);
  if (!carried_version) {
    throw std::runtime_error("Güncelleme paketi sürümünü taşımıyor (" +
                             std::string(kInstallMarker) + " içinde version= satırı yok)");
  }
  if (!offered_version || !(*carried_version == *offered_version)) {
    throw std::runtime_error("Güncelleme paketinin sürümü (" + carried + ") sunulan sürümle (" +
                             versions.offered + ") aynı değil");
  }
  const auto running_version = parse_semver(versions.running);
  if (!running_version || !(*carried_version > *running_version)) {
    throw std::runtime_error("Güncelleme paketinin sürümü (" + carried + ") çalışan sürümden (" +
                             versions.running + ") yeni değil");
  }
}

// Puts `staging` in the place of `install_dir`; afterwards `staging` holds the old tree.
void swap_in(const fs::path& staging, const fs::path& install_dir) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) {
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    throw std::runtime_error("Güncelleme yerine konamadı (" + install_dir.string() + "): " +
                             std::strerror(errno));
  }
  // The file system cannot exchange atomically: move the old tree aside, then the new one in,
  // and move the old one back if the second step fails.
  const fs::path aside = staging.string() + ".old";
  if (::rename(install_dir.c_str(), aside.c_str()) != 0) {
    throw std::runtime_error("Eski kurulum kenara alınamadı (" + install_dir.string() +
                             "): " + std::strerror(errno));
  }
  if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
    const int failure = errno;
    ::rename(aside.c_str(), install_dir.c_str());
    throw std::runtime_error("Güncelleme yerine konamadı (" + install_dir.string() + "): " +
                             std::strerror(failure));
  }
  ::rename(aside.c_str(), staging.c_str());
}

}  // namespace

std::string not_user_install_text(const fs::path& dir) {
  return "Bu kopya (" + dir.string() +
         ") kullanıcıya ait bir kurulum değil, kendini güncelleyemez; kurulduğu yoldan güncelle";
}

bool is_user_install(const fs::path& dir) {
  return ::access(dir.c_str(), W_OK) == 0 && ::access(dir.parent_path().c_str(), W_OK) == 0 &&
         has_program_and_marker(dir);
}

std::string marker_version(const fs::path& tree) {
  std::ifstream in(tree / kInstallMarker);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("version=")) return line.substr(8);
  }
  return {};
}

void install_package(int package_fd, const fs::path& install_dir, const VersionCheck& versions) {
  if (!is_user_install(install_dir)) {
    throw std::runtime_error(not_user_install_text(install_dir));
  }
  const fs::path staging = make_staging_dir(install_dir);
  std::error_code ignored;
  try {
    unpack(package_fd, staging);
    if (!has_program_and_marker(staging)) {
      throw std::runtime_error("Güncelleme paketinin en üst düzeyinde " +
                               std::string(kProgramName) + " ve " + std::string(kInstallMarker) +
                               " yok");
    }
    check_version(staging, versions);
    struct stat info{};
    if (::stat(install_dir.c_str(), &info) == 0) ::chmod(staging.c_str(), info.st_mode & 07777);
    swap_in(staging, install_dir);
  } catch (...) {
    fs::remove_all(staging, ignored);
    throw;
  }
  fs::remove_all(staging, ignored);  // now the old tree
}

}  // namespace orvane::updater
