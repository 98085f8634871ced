#pragma once
// Staging files: the bytes of an upload wait on disk, one file per opening of an upload id
// ("<id>.<n>"), until they are sent. They live in a folder that only this user may enter, are
// readable by this user alone and are never reached through a symbolic link, so no other local
// account can read, replace or redirect them.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "upload/unique_fd.h"
#include "upload/upload_state.h"

namespace orvane {

// The longest upload id: with the suffix of its opening ("." and up to 20 digits) it still fits
// the 255 bytes of a file name.
inline constexpr size_t kMaxUploadIdLength = 255 - 21;

// True when `id` can name a staging file: one to kMaxUploadIdLength ASCII letters, digits, '-'
// or '_'. This keeps the file inside its folder ("..", "/" and the empty name cannot pass).
bool is_valid_upload_id(std::string_view id);

// `<cache_dir>/uploads`; when the cache directory is unknown (empty), a folder of this user's
// own in the system's temporary folder.
std::filesystem::path staging_folder(const std::filesystem::path& cache_dir);

// Creates a new staging file for `id` with mode 0600 (a name no file has yet, so a file an
// earlier open of the id still writes to is a different one). The folder is created with mode
// 0700 when missing, has group and other access removed when present, and must belong to this
// user. Throws CommandError with the operating system's text.
PendingUpload create_staging_file(const std::filesystem::path& cache_dir, std::string_view id);

// Opens a staged file for reading, refusing a symbolic link. Throws CommandError.
UniqueFd open_staged_file(const std::filesystem::path& path);

// Removes the regular files in the staging folder last modified before `older_than`: uploads an
// earlier run left half-staged when it ended. Anything else there, and every failure, is left
// alone; nothing is created when the folder does not exist.
void remove_stale_staging_files(const std::filesystem::path& cache_dir,
                                std::chrono::system_clock::time_point older_than) noexcept;

// Removes a staged file. Failures are ignored: a file already gone is what was wanted, and no
// caller could do better with any other error.
void remove_staged_file(const std::filesystem::path& path) noexcept;

}  // namespace orvane
