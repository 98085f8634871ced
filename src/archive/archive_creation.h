#pragma once
#include <string>
#include <vector>

namespace orvane::archive {

// Writes a new "zip" or "tar.gz" archive at `output` (replaced when it exists) holding each item
// under its own name at the top, folders with everything below them. Links are followed; a
// folder met again below itself (a link cycle) and the output file itself are left out.
void create_archive(const std::string& format, const std::string& output,
                    const std::vector<std::string>& items);

}  // namespace orvane::archive
