#pragma once
// Reads one format of an X11 selection over a connection of its own, on the calling thread, and
// keeps no byte past a limit. GTK's own request takes the whole transfer into memory before its
// length is known, and X11 tells no length beforehand, so only a reader of its own can stop in
// time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clipboard.h"

namespace orvane {

// The bytes the owner of `selection` ("CLIPBOARD") answers for `target` ("image/png") on the X
// display `display`, or nothing: no owner, the owner refused or answered another type, the
// connection failed or `timeout` passed before the transfer ended. Past `max_bytes` no byte is
// kept: the answer then holds only the count read (over `max_bytes`), and comes at the latest at
// the time-out.
std::optional<OfferedImage> read_x11_selection(const std::string& display,
                                               const std::string& selection,
                                               const std::string& target, uint64_t max_bytes,
                                               std::chrono::milliseconds timeout);

}  // namespace orvane
