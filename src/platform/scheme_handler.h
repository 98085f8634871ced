#pragma once
// The app's URI scheme: "/ipc/<name>" requests become page calls, every other path is answered
// from the embedded front end.
#include <webkit2/webkit2.h>

#include <functional>
#include <span>
#include <string>

#include "core/byte_buffer.h"
#include "core/call.h"
#include "platform/assets.h"

namespace orvane {

class SchemeHandler {
 public:
  // Receives every admitted call; it answers through the call's responder.
  using CallSink = std::function<void(Call)>;

  SchemeHandler(std::string app_origin, std::string run_key,
                std::span<const EmbeddedAsset> assets, CallSink sink);

  // The web view whose page may call; requests from any other view are refused.
  void set_page_view(WebKitWebView* view) { page_view_ = view; }

  void register_with(WebKitWebContext* context, const char* scheme);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_asset(WebKitURISchemeRequest* request, const std::string& path);
  void handle_call(WebKitURISchemeRequest* request, std::string name);
  // Hands a call with JSON arguments to the sink once they parse.
  void dispatch_json(Call call, std::string_view body);

  std::string app_origin_;
  std::string run_key_;
  std::span<const EmbeddedAsset> assets_;
  CallSink sink_;
  WebKitWebView* page_view_ = nullptr;
  // Request bodies: a few upload-chunk-sized buffers are kept for the next ones.
  ByteBufferPool bodies_{4, 256 * 1024, 16 * 1024 * 1024};
};

}  // namespace orvane
