#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::archive {

// Unpacks a ZIP, RAR, tar, tar.gz or 7z archive into `dest` (created first, with its parents).
// Answers the number of entries for ZIP, of non-folder entries for RAR, and 0 otherwise.
//
// Each entry is written under its stored name's own bytes (ZIP names that are not UTF-8 decoded
// from the DOS code page), so two entries never merge into one file, whatever the locale.
//
// Nothing is ever written outside `dest`: entries with absolute paths or ".." components, links
// whose targets leave `dest`, and entries whose path meets a symbolic link that was in `dest`
// before are refused (the link is kept); hard links are made without writing data through them;
// device nodes, FIFOs and sockets are skipped; owners and set-id bits are never restored.
uint32_t extract_archive(const std::string& path, const std::string& dest);

// Where an entry named `path` lands below the root, as the disk writer places it: the name's
// components without "." and empty ones ("./a//b/" lands at "a/b").
std::string entry_place(std::string_view path);

// True when `path` names a place inside the extraction root: relative, no ".." component.
bool is_contained_entry_path(std::string_view path);
// True when a symbolic link stored at `link_path` (contained) with `target` resolves inside the
// root without passing through another link: relative, and any ".." only as leading components
// that do not climb above the root.
bool is_contained_link_target(std::string_view link_path, std::string_view target);

}  // namespace orvane::archive
