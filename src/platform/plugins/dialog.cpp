/*
 * Turns the dialog commands into requests for a DialogHost and answers the page from the host's
 * callbacks. `open` and `save` read their arguments through Args, hand a request to the host, and
 * in the host's callback add each picked path to the shared runtime scope before the answer is
 * built. `handle` routes the three commands and turns anything thrown while reading arguments or
 * starting a dialog into a rejection of the call.
 */
#include "platform/plugins/dialog.h"

#include "core/args.h"
#include "platform/plugins/plugin_support.h"

namespace orvane {
namespace {

// An absent `filters` gives an empty list rather than an error.
std::vector<FileFilter> filters_of(const Args& args) {
  return args.optional<std::vector<FileFilter>>("filters").value_or(std::vector<FileFilter>{});
}

}  // namespace

// Read by Args: a filter is {name, extensions}.
void from_json(const Json& json, FileFilter& filter) {
  json.at("name").get_to(filter.name);
  json.at("extensions").get_to(filter.extensions);
}

void DialogPlugin::open(std::string_view command, const Call& call) {
  const Args args(command, call.args);
  OpenDialogRequest request{
      .title = args.optional<std::string>("title").value_or(""),
      .filters = filters_of(args),
      .multiple = args.optional<bool>("multiple").value_or(false),
      .directory = args.optional<bool>("directory").value_or(false),
      .default_path = args.optional<std::string>("defaultPath"),
  };
  // Not part of the request: the host never sees it, and it is used only when a picked folder is
  // admitted.
  const bool recursive = args.optional<bool>("recursive").value_or(false);
  const Responder responder = call.responder;
  // Copied out so the callback captures two flags by value instead of the whole request with its
  // strings.
  const bool directory = request.directory, multiple = request.multiple;
  host_->choose_open(request, [=, this](std::vector<std::string> picked) {
    answer_now(responder, [&]() -> Json {
      // A cancel answers null and admits nothing.
      if (picked.empty()) return nullptr;
      for (const std::string& path : picked) {
        // Folders are admitted with or without their subtree, as `recursive` says; a file admits
        // only itself. The grant happens before the answer is built.
        directory ? picks_->allow_folder(path, recursive) : picks_->allow_file(path);
      }
      // Without `multiple` only the first path is returned, e.g. ["/a", "/b"] answers "/a".
      return multiple ? Json(picked) : Json(picked.front());
    });
  });
}

void DialogPlugin::save(std::string_view command, const Call& call) {
  const Args args(command, call.args);
  SaveDialogRequest request{
      .title = args.optional<std::string>("title").value_or(""),
      .filters = filters_of(args),
      .default_path = args.optional<std::string>("defaultPath"),
  };
  const Responder responder = call.responder;
  // The responder is copied because the callback may run after this call has returned.
  host_->choose_save(request, [this, responder](std::optional<std::string> picked) {
    answer_now(responder, [&]() -> Json {
      if (!picked) return nullptr;
      picks_->allow_file(*picked);
      return *picked;
    });
  });
}

bool DialogPlugin::handle(std::string_view command, Call call) {
  // False tells the caller that the command is not this plug-in's.
  if (command != "open" && command != "save" && command != "message") return false;
  try {
    if (command == "open") {
      open(command, call);
    } else if (command == "save") {
      save(command, call);
    } else {
      const Args args(command, call.args);
      host_->show_message(args.optional<std::string>("title").value_or(""),
                          args.required<std::string>("message"),
                          [responder = call.responder] { responder.resolve(nullptr); });
    }
  } catch (const std::exception& e) {
    call.responder.reject(e.what());
  }
  // True even after a rejection, since the command was handled here.
  return true;
}

}  // namespace orvane
