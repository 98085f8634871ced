#pragma once
// Owning handles of libarchive objects and the one way their failures become texts.
#include <memory>
#include <string>

struct archive;
struct archive_entry;

namespace orvane::archive {

struct ReadCloser {
  void operator()(struct ::archive* a) const;
};
struct WriteCloser {
  void operator()(struct ::archive* a) const;
};
struct EntryFreer {
  void operator()(struct ::archive_entry* e) const;
};

using ReadHandle = std::unique_ptr<struct ::archive, ReadCloser>;
using WriteHandle = std::unique_ptr<struct ::archive, WriteCloser>;
using EntryHandle = std::unique_ptr<struct ::archive_entry, EntryFreer>;

ReadHandle new_reader();
WriteHandle new_writer();
WriteHandle new_disk_writer();

// The library's own description of the last failure on `a`.
std::string error_text(struct ::archive* a);

// The system's description of errno, followed by the path it concerns.
std::string system_error_text(int error, const std::string& path);

}  // namespace orvane::archive
