/*
 * Wraps libarchive reader, writer and entry objects in unique_ptr handles whose deleters call the
 * matching free function. Also turns the library's or the system's error state into display text.
 */
#include "archive/libarchive_handle.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <new>

namespace orvane::archive {

void ReadCloser::operator()(struct ::archive* a) const { archive_read_free(a); }
void WriteCloser::operator()(struct ::archive* a) const { archive_write_free(a); }
void EntryFreer::operator()(struct ::archive_entry* e) const { archive_entry_free(e); }

ReadHandle new_reader() {
  ReadHandle handle(archive_read_new());
  // A null result means allocation failed; throwing bad_alloc guarantees that a returned handle is
  // never empty.
  if (!handle) throw std::bad_alloc();
  return handle;
}

WriteHandle new_writer() {
  WriteHandle handle(archive_write_new());
  if (!handle) throw std::bad_alloc();
  return handle;
}

WriteHandle new_disk_writer() {
  WriteHandle handle(archive_write_disk_new());
  if (!handle) throw std::bad_alloc();
  return handle;
}

std::string error_text(struct ::archive* a) {
  const char* text = archive_error_string(a);
  // An empty message counts as none: the errno text is used instead, and "Unknown error" when
  // errno is 0 too.
  if (text != nullptr && *text != '\0') return text;
  const int error = archive_errno(a);
  return error != 0 ? std::strerror(error) : "Unknown error";
}

std::string system_error_text(int error, const std::string& path) {
  return std::string(std::strerror(error)) + ": " + path;
}

}  // namespace orvane::archive
