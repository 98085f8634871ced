#pragma once
// Who may call the back end. Only the app's own top-level page may: the web view must show a
// page of the app's origin, the request's Origin must be absent (WebKit omits it on same-origin
// requests) or that origin, and the request must carry the per-run key that is injected into the
// top frame only, so a frame, even a sandboxed one on the same origin, cannot call.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct IpcRequestFacts {
  std::string_view method;
  std::string_view page_uri;  // what the web view currently shows
  std::optional<std::string_view> origin_header;
  std::optional<std::string_view> key_header;
};

// True when `uri` is `origin` itself or a path below it.
bool on_origin(std::string_view uri, std::string_view origin);

// Empty when the request may run; otherwise the reason it was refused.
std::optional<std::string> refuse_ipc_request(const IpcRequestFacts& facts,
                                              std::string_view app_origin,
                                              std::string_view run_key);

// The command name of an IPC request path "/ipc/<percent-encoded name>", decoded as sent.
std::optional<std::string> ipc_command_from_path(std::string_view path);

// A fresh random key for this run, 64 hex digits.
std::string make_run_key();

}  // namespace orvane
