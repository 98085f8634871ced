/*
 * Decodes legacy ZIP entry names from CP857 to UTF-8 through iconv. A small RAII wrapper owns the
 * conversion descriptor, so every return path closes it.
 */
#include "archive/legacy_zip_name.h"

#include <iconv.h>

#include <cerrno>

namespace orvane::archive {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open signals failure with (iconv_t)-1, so only a real descriptor is ever closed.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> decode_cp857(std::string_view bytes) {
  Converter converter("UTF-8", "CP857");
  if (!converter.ok()) return std::nullopt;
  // A single-byte code page: no character takes more than three bytes in UTF-8.
  std::string out(bytes.size() * 3, '\0');
  std::string in(bytes);
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  // A byte with no CP857 character makes the whole name fail rather than yield a partial one.
  if (iconv(converter.get(), &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  // out_left is the unused tail, so trimming it keeps exactly the converted bytes.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace orvane::archive
