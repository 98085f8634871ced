#pragma once
// What a paste into a message box takes from the clipboard as a file: an image, only where the
// clipboard offers no text beside it (text is the field's own paste).
#include <string>
#include <string_view>

#include "core/clipboard.h"

namespace orvane::clip {

inline constexpr const char* kClipboardUnreadable = "Pano okunamadı";
inline constexpr const char* kPastedImageUnreadable = "Panodaki görsel okunamadı";

// The image formats a paste takes, the one preferred first where the owner offers several.
inline constexpr std::string_view kPastedImageTypes[] = {"image/png", "image/jpeg", "image/gif",
                                                         "image/webp", "image/bmp"};

// Whether `bytes` begin as an image of the format `type` (one of kPastedImageTypes) does.
bool is_image_of_type(std::string_view type, std::string_view bytes);

// The clipboard's image as its owner offers it, in the first of kPastedImageTypes offered; empty
// when the clipboard offers text or none of those formats, or answers bytes that are no such
// image. Throws CommandError when the clipboard cannot be read, the image is over kMaxImageBytes
// (reading stops there) or cannot be read in time. Blocking.
std::string pasted_image(Clipboard& clipboard);

}  // namespace orvane::clip
