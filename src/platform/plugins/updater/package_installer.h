#pragma once
// Installs an update into a per-user install: a folder under the user's control that holds the
// program (`orvane-desk`) and the marker file `.orvane-user-install`, unpacked from the release
// tarball. The new tree is unpacked beside the old one and swapped in with one atomic rename, so
// a failure at any step leaves the installed program exactly as it was.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::updater {

inline constexpr std::string_view kInstallMarker = ".orvane-user-install";
inline constexpr std::string_view kProgramName = "orvane-desk";

// True when `dir` is a per-user install that the updater may replace.
bool is_user_install(const std::filesystem::path& dir);
// The user's explanation of why `dir` cannot update itself.
std::string not_user_install_text(const std::filesystem::path& dir);

// The version a package carries: the line "version=<semantic version>" of the install marker at
// the top of its tree. Being inside the signed tarball, it is the signer's word, not the
// manifest's. Empty when the marker has no such line.
std::string marker_version(const std::filesystem::path& tree);

// The versions the unpacked package must agree with before it replaces anything.
struct VersionCheck {
  std::string offered;  // what the manifest said the package is
  std::string running;  // the program running now; only a newer package is installed
};

// Replaces the contents of `install_dir` with those of the gzip-compressed tarball that the open
// file `package_fd` holds (read from its start). Throws std::runtime_error when the install is
// not a per-user one, the package cannot be unpacked, does not hold a program and the marker at
// its top level, carries another version than the one offered or one not newer than the running
// one, or the swap fails; the installed program is then left as it was.
void install_package(int package_fd, const std::filesystem::path& install_dir,
                     const VersionCheck& versions);

}  // namespace orvane::updater
