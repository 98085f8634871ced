#pragma once
// The `http` plug-in: the page's fetch, run by the shell so that requests to the online service
// leave from the desktop program rather than from the web view.
//
//   plugin:http|fetch              {method, url, headers: [[name, value]...], connectTimeout?,
//                                   maxRedirections?} → request id. A request body is sent as a
//                                   raw-body call: the bytes are the call's body and the argument
//                                   object travels percent-encoded in the header `x-fetch-args`.
//   plugin:http|fetch_send         {rid} → {status, statusText, url (after redirects),
//                                   headers, rid}
//   plugin:http|fetch_read_body    {rid} → the next piece of the body as bytes, null at its end
//   plugin:http|fetch_cancel       {rid} → null; stops the request at any stage
//   plugin:http|fetch_cancel_body  {rid} → null; the page no longer wants the body
//
// http and https URLs must pass the fetch scope, the first one before `fetch` answers and every
// redirect hop before it connects; `data:` URLs are answered from the URL itself.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/session_map.h"
#include "platform/plugin.h"
#include "platform/plugins/http/curl_engine.h"
#include "platform/plugins/http/fetch_request.h"
#include "platform/plugins/http/url_gate.h"

namespace orvane {

struct HttpPluginOptions {
  // Most bytes of one response body held while the page has not read them.
  size_t body_buffer_limit = 2 * 1024 * 1024;
  // A transfer that receives nothing for this long fails, so a server that stops sending in the
  // middle of a body cannot keep the page's reader waiting for ever.
  std::chrono::seconds stall_timeout{60};
};

class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(http::ScopeCheck scope, HttpPluginOptions options = {});

  std::string_view name() const override { return "http"; }
  bool handle(std::string_view command, Call call) override;

  // Requests the page can still refer to, and transfers on the wire.
  size_t open_requests() const { return requests_.size(); }
  size_t active_transfers() const { return engine_.active_transfers(); }
  const http::BodyFlowStats& body_flow() const { return body_flow_; }
  size_t body_buffer_limit() const { return options_.body_buffer_limit; }

 private:
  void fetch(Call& call);
  void send(const Call& call);
  void read_body(const Call& call);
  void cancel(const Call& call, std::string_view command);
  std::shared_ptr<http::FetchRequest> open_request();
  std::shared_ptr<http::FetchRequest> find(const Call& call, std::string_view command) const;

  const HttpPluginOptions options_;
  http::ScopeCheck scope_;
  http::BodyFlowStats body_flow_;
  std::atomic<uint64_t> next_rid_{1};
  SessionMap<http::FetchRequest> requests_;
  http::CurlEngine engine_;  // last: its thread stops before the requests go
};

}  // namespace orvane
