/*
 * Produces a multipart/form-data body on demand. The constructor renders every text part and the
 * file part's headers into head_, and the closing delimiter into tail_, so length() is fixed
 * before anything is read. read() moves one position across head, file and tail, and fetches file
 * bytes through read_piece, which reports newly read bytes to on_piece_. rewind() seeks the file
 * back for a resend but keeps reported_, so progress is never counted twice. random_boundary
 * supplies the default boundary from getrandom.
 */
#include "upload/multipart_body.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/command_error.h"
#include "core/text.h"
#include "upload/http_syntax.h"

namespace orvane {
namespace {

std::string disposition(const std::string& name) {
  return "Content-Disposition: form-data; name=\"" + disposition_quote(name) + "\"";
}

}  // namespace

MultipartBody::MultipartBody(const TextPairs& fields, const FilePart& file_part, UniqueFd file,
                             uint64_t file_length, PieceRead on_piece, std::string boundary)
    : boundary_(std::move(boundary)),
      file_(std::move(file)),
      file_length_(file_length),
      on_piece_(std::move(on_piece)) {
  // Field values are copied as given, which is why the boundary must not occur in any of them.
  const std::string delimiter = "--" + boundary_ + "\r\n";
  for (const auto& [name, value] : fields) {
    head_ += delimiter + disposition(name) + "\r\n\r\n" + value + "\r\n";
  }
  // The file part always comes last, after every text part, and its file name is quoted the same
  // way as field names.
  head_ += delimiter + disposition(file_part.field) + "; filename=\"" +
           disposition_quote(file_part.file_name) + "\"\r\n";
  if (file_part.mime) head_ += "Content-Type: " + *file_part.mime + "\r\n";
  head_ += "\r\n";
  // The leading CRLF ends the file content; the trailing "--" marks this as the closing boundary.
  tail_ = "\r\n--" + boundary_ + "--\r\n";
}

std::string MultipartBody::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

uint64_t MultipartBody::length() const { return head_.size() + file_length_ + tail_.size(); }

size_t MultipartBody::read(char* out, size_t capacity) {
  size_t copied = 0;
  while (copied < capacity && position_ < length()) {
    size_t n = 0;
    if (position_ < head_.size()) {
      // Example: with a 100-byte head_, position_ 80 and capacity 64, n is 20; the next pass of
      // the loop continues into the file.
      n = std::min<uint64_t>(capacity - copied, head_.size() - position_);
      std::memcpy(out + copied, head_.data() + position_, n);
    } else if (position_ < head_.size() + file_length_) {
      // piece_offset_ and piece_.size() both start at 0, so the first file byte triggers the first
      // read, and each later read happens only when the current piece is used up.
      if (piece_offset_ == piece_.size()) read_piece();
      n = std::min(capacity - copied, piece_.size() - piece_offset_);
      std::memcpy(out + copied, piece_.data() + piece_offset_, n);
      piece_offset_ += n;
    } else {
      const uint64_t offset = position_ - head_.size() - file_length_;
      n = std::min<uint64_t>(capacity - copied, tail_.size() - offset);
      std::memcpy(out + copied, tail_.data() + offset, n);
    }
    copied += n;
    position_ += n;
  }
  return copied;
}

void MultipartBody::read_piece() {
  // Never more than the bytes still owed, so a file longer on disk than file_length_ is not read
  // past it.
  const size_t want = std::min<uint64_t>(kPieceSize, file_length_ - file_read_);
  piece_.resize(want);
  ssize_t got;
  do {
    got = ::read(file_.get(), piece_.data(), want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw CommandError(std::system_category().message(errno));
  // The file shrank after staging; the body's length was already announced, so the transfer cannot
  // go on.
  if (got == 0) {
    throw CommandError("Hazırlanan dosya beklenenden kısa: " + std::to_string(file_read_) + " / " +
                       std::to_string(file_length_) + " bayt");
  }
  piece_.resize(static_cast<size_t>(got));
  piece_offset_ = 0;
  file_read_ += static_cast<uint64_t>(got);
  // After rewind, file_read_ restarts at 0 but reported_ keeps its high mark. With 600 KiB
  // reported, re-reading the first 512 KiB reports nothing.
  if (file_read_ > reported_) {
    on_piece_(file_read_ - reported_);
    reported_ = file_read_;
  }
}

void MultipartBody::rewind() {
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) throw CommandError(std::system_category().message(errno));
  position_ = 0;
  file_read_ = 0;
  piece_.clear();
  piece_offset_ = 0;
}

std::string MultipartBody::random_boundary() {
  unsigned char bytes[16];
  size_t filled = 0;
  // getrandom can return fewer bytes than asked or be interrupted, so the loop runs until all 16
  // bytes are filled.
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno != EINTR) throw std::system_error(errno, std::system_category(), "getrandom");
    if (n > 0) filled += static_cast<size_t>(n);
  }
  return "----OrvaneFormBoundary" + to_hex(bytes, sizeof bytes);
}

}  // namespace orvane
