/*
 * Turns the page's archive calls into calls of the archive functions. Each handler reads its named
 * arguments from the call through Args, passes them on unchanged and answers with JSON.
 */
#include "archive/archive_commands.h"

#include "archive/archive_creation.h"
#include "archive/archive_extraction.h"
#include "archive/archive_listing.h"
#include "core/args.h"

namespace orvane {

Json archive_list(const Call& call, CommandContext&) {
  const Args args(call.name, call.args);
  return archive::list_archive(args.required<std::string>("path"));
}

Json archive_extract(const Call& call, CommandContext&) {
  const Args args(call.name, call.args);
  const auto path = args.required<std::string>("path");
  const auto dest = args.required<std::string>("dest");
  return archive::extract_archive(path, dest);
}

// Creation has no result to report, so the page receives null once the archive is written.
Json archive_create(const Call& call, CommandContext&) {
  const Args args(call.name, call.args);
  const auto format = args.required<std::string>("format");
  const auto output = args.required<std::string>("output");
  const auto items = args.required<std::vector<std::string>>("items");
  archive::create_archive(format, output, items);
  return nullptr;
}

}  // namespace orvane
