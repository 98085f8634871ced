#pragma once
// The update manifest ("latest.json") that the update endpoint serves:
//
//   { "version": "0.2.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://…/orvane-desk-0.2.0-linux-x86_64.tar.gz",
//                                      "signature": "<base64 of the package's .minisig file>" } } }
//
// On Linux the package is a gzip-compressed tarball of the program's install folder.
#include <optional>
#include <string>
#include <string_view>

#include "platform/plugins/updater/semver.h"

namespace orvane::updater {

struct Release {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the .minisig text, decoded
};

// The release the manifest offers for `platform`. Throws std::runtime_error with the reason when
// the manifest cannot be read or offers nothing for the platform.
Release parse_manifest(std::string_view json, std::string_view platform);

// True when `release` is newer than `current`.
bool is_newer(const Release& release, std::string_view current);

}  // namespace orvane::updater
