#pragma once
// The application's icon, decoded once for the windows and the tray.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

namespace orvane {

// Decodes the embedded PNG; null when there is none or it does not decode. The caller owns the
// returned reference.
GdkPixbuf* decode_app_icon(std::span<const unsigned char> png);

}  // namespace orvane
