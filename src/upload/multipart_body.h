#pragma once
// The body of an upload as multipart/form-data, produced on demand: the text parts, then the
// file part whose content is read from the staged file in pieces of at most 256 KiB. Only one
// piece is in memory at a time, whatever the size of the file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "upload/send_args.h"
#include "upload/unique_fd.h"

namespace orvane {

struct FilePart {
  std::string field;                // form-field name
  std::string file_name;
  std::optional<std::string> mime;  // the part's Content-Type; the part has none without it
};

class MultipartBody {
 public:
  static constexpr size_t kPieceSize = 256 * 1024;

  // Called after each piece of the file is read, with the piece's length.
  using PieceRead = std::function<void(uint64_t)>;

  // The file part carries exactly `file_length` bytes of `file`: the count the page staged, not
  // whatever size the file has on disk. `boundary` must not occur in the content; the default is
  // 128 random bits.
  MultipartBody(const TextPairs& fields, const FilePart& file_part, UniqueFd file,
                uint64_t file_length, PieceRead on_piece, std::string boundary = random_boundary());

  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  // The whole body's length in bytes, known before any of it is read.
  uint64_t length() const;

  // Copies the next bytes of the body into `out`, at most `capacity`; 0 once the body is done.
  // Throws CommandError when the file cannot be read or ends early.
  size_t read(char* out, size_t capacity);
  // Starts the body over, for sending it again (a kept connection the server had closed). Pieces
  // read again are not reported again. Throws CommandError when the file cannot be read again.
  void rewind();

  static std::string random_boundary();

 private:
  void read_piece();

  std::string boundary_;
  std::string head_;  // the text parts and the file part's headers
  std::string tail_;  // the end of the file part and the closing boundary
  UniqueFd file_;
  uint64_t file_length_;
  PieceRead on_piece_;

  uint64_t position_ = 0;    // bytes of the body handed out so far
  uint64_t file_read_ = 0;   // bytes of the file read so far
  uint64_t reported_ = 0;    // bytes of the file reported to on_piece_, over every start
  std::vector<char> piece_;  // the current piece of the file
  size_t piece_offset_ = 0;  // bytes of the current piece handed out
};

}  // namespace orvane
