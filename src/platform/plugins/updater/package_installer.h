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

// Replaces the contents of `install_dir` with those of the gzip-compressed tarball `package`.
// Throws std::runtime_error when the install is not a per-user one, the package cannot be
// unpacked or does not hold a program and the marker at its top level, or the swap fails.
void install_package(const std::filesystem::path& package, const std::filesystem::path& install_dir);

}  // namespace orvane::updater
