#pragma once
// The archive tools as the page calls them. They keep no state and run to completion on the
// calling thread.
#include "core/command.h"

namespace orvane {

Json archive_list(const Call& call, CommandContext& context);
Json archive_extract(const Call& call, CommandContext& context);
Json archive_create(const Call& call, CommandContext& context);

}  // namespace orvane
