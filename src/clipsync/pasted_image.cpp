/*
 * Picks what a paste into a message box takes from the clipboard. The owner's offer is read first,
 * so offered text ends the search at once. Otherwise the first offered type, in the order of
 * kPastedImageTypes, is read under the image size limit and kept only if its opening bytes match
 * that format.
 */
#include "clipsync/pasted_image.h"

#include "clipsync/clip_sync.h"
#include "clipsync/png_codec.h"
#include "core/command_error.h"

namespace orvane::clip {

bool is_image_of_type(std::string_view type, std::string_view bytes) {
  using namespace std::string_view_literals;
  if (type == kPngType) return looks_like_png(bytes);
  if (type == "image/jpeg") return bytes.starts_with("\xff\xd8\xff"sv);
  if (type == "image/gif") return bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv);
  if (type == "image/webp")
    return bytes.starts_with("RIFF"sv) && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP"sv;
  if (type == "image/bmp") return bytes.starts_with("BM"sv) && bytes.size() >= 14;
  return false;
}

std::string pasted_image(Clipboard& clipboard) {
  const std::optional<ClipboardOffer> offer = clipboard.offer();
  if (!offer) throw CommandError(kClipboardUnreadable);
  if (offer->text) return {};
  for (std::string_view type : kPastedImageTypes) {
    if (!offer->offers_image(type)) continue;
    // A PNG whose offer states its size is refused before any byte is read; other types are only
    // judged after reading.
    if (type == kPngType && offer->png_size && *offer->png_size > kMaxImageBytes)
      throw CommandError(kImageTooLarge);
    std::optional<OfferedImage> offered = clipboard.read_image(type, kMaxImageBytes);
    if (!offered) throw CommandError(kPastedImageUnreadable);
    // read_image gets the same bound; this refuses what came back over it anyway.
    if (offered->size > kMaxImageBytes) throw CommandError(kImageTooLarge);
    // Some owners answer every request with what they hold, whatever was asked for.
    if (!is_image_of_type(type, offered->bytes)) return {};
    return std::move(offered->bytes);
  }
  return {};
}

}  // namespace orvane::clip
