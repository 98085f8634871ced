#include "platform/plugins/updater/package_installer.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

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

void unpack(const fs::path& package, const fs::path& into) {
  // GNU tar refuses members that would land outside `into` (absolute names, "..").
  const std::string archive = package.string(), target = into.string();
  const char* argv[] = {"tar", "--extract", "--gzip", "--no-same-owner", "--file",
                        archive.c_str(), "--directory", target.c_str(), nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, nullptr, &errors, &status, &error);
  std::string reason = error ? error->message : (errors ? errors : "");
  g_clear_error(&error);
  g_free(errors);
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    throw std::runtime_error("Güncelleme paketi açılamadı" +
                             (reason.empty() ? std::string() : ": " + reason));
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

void install_package(const fs::path& package, const fs::path& install_dir) {
  if (!is_user_install(install_dir)) {
    throw std::runtime_error(not_user_install_text(install_dir));
  }
  const fs::path staging = make_staging_dir(install_dir);
  std::error_code ignored;
  try {
    unpack(package, staging);
    if (!has_program_and_marker(staging)) {
      throw std::runtime_error("Güncelleme paketinin en üst düzeyinde " +
                               std::string(kProgramName) + " ve " + std::string(kInstallMarker) +
                               " yok");
    }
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
