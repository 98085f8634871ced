/*
 * Turns the page's http commands into work on shared FetchRequest objects. `fetch` checks the
 * arguments into an HttpRequest and opens a request under a fresh id kept in requests_, then
 * either answers a data: URL at once or hands the request to engine_. `fetch_send`,
 * `fetch_read_body` and the cancel commands look that id up again and act on the same object. An
 * entry leaves requests_ only through the close callback given at open time. A CommandError raised
 * anywhere below becomes a rejection of the page's call.
 */
#include "platform/plugins/http/http_plugin.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "core/args.h"
#include "core/command_error.h"
#include "core/request_headers.h"
#include "core/text.h"
#include "platform/plugins/http/data_url.h"

namespace orvane {
namespace {

// RFC 9110 token characters: what a method or a header name may consist of.
bool is_token(std::string_view text) {
  // Example: "GET" and "X-Custom_1" pass; "GE T", "a:b" and the empty string fail.
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

std::vector<http::Header> header_bytes(const std::vector<http::Header>& headers) {
  std::vector<http::Header> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    auto bytes = http::text_to_bytes(value);
    // Refused when the name is not a token, when the value holds a character above U+00FF
    // (text_to_bytes gives nothing), or when the bytes hold CR, LF or NUL, any of which would
    // split or cut the header line the transfer builds; the view has length 3 so the NUL is in the
    // set.
    if (!is_token(name) || !bytes ||
        bytes->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw CommandError("invalid request header " + name);
    }
    if (is_forbidden_request_header(name)) {
      throw CommandError("forbidden request header " + name + ": the program sets it itself");
    }
    out.emplace_back(name, std::move(*bytes));
  }
  return out;
}

// The standard methods in upper case, any other as given, the way fetch normalises them.
std::string normalize_method(std::string method) {
  std::string upper = method;
  // Example: "get" becomes "GET", while "patch" is not in the list and goes out as "patch".
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array kStandard = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  return std::ranges::find(kStandard, upper) != kStandard.end() ? upper : method;
}

// The argument object of `fetch`: the JSON call's own, or for a raw-body call the one in its
// `x-fetch-args` header.
// `x-fetch-args` header. Read with the same depth limit as every other argument object.
Json fetch_arguments(Call& call) {
  auto header = call.headers.find("x-fetch-args");
  if (header == call.headers.end()) return std::move(call.args);
  ParsedJson parsed = parse_json_noting_repeats(percent_decode(header->second));
  if (parsed.too_deep) {
    throw CommandError(invalid_args_text("fetch", parsed.too_deep_under, too_deep_text()));
  }
  if (!parsed.valid) throw CommandError("invalid args for command fetch: x-fetch-args is not JSON");
  return std::move(parsed.value);
}

http::HttpRequest parse_fetch(Call& call) {
  const Json object = fetch_arguments(call);
  const Args args("fetch", object);
  http::HttpRequest request;
  request.method = normalize_method(args.required<std::string>("method"));
  if (!is_token(request.method)) throw CommandError("invalid request method " + request.method);
  request.url = args.required<std::string>("url");
  request.headers = header_bytes(
      args.optional<std::vector<http::Header>>("headers").value_or(std::vector<http::Header>{}));
  request.connect_timeout_ms = args.optional<uint64_t>("connectTimeout");
  // When absent, the HttpRequest default stays; 0 makes redirect answers reach the page
  // unfollowed.
  if (auto max = args.optional<unsigned>("maxRedirections")) request.max_redirections = *max;
  // Only a raw-body call carries a body; a JSON call leaves body empty whatever its method.
  if (call.headers.contains("x-fetch-args"))
    request.body.emplace(call.body.begin(), call.body.end());
  return request;
}

std::string key_of(uint64_t rid) { return std::to_string(rid); }

}  // namespace

HttpPlugin::HttpPlugin(http::ScopeCheck scope, HttpPluginOptions options)
    : options_(options), scope_(std::move(scope)), engine_(scope_) {}

bool HttpPlugin::handle(std::string_view command, Call call) {
  try {
    if (command == "fetch") {
      fetch(call);
    } else if (command == "fetch_send") {
      send(call);
    } else if (command == "fetch_read_body") {
      read_body(call);
    } else if (command == "fetch_cancel" || command == "fetch_cancel_body") {
      cancel(call, command);
    } else {
      // False tells the caller the command is not this plug-in's; every known command returns
      // true, even when rejected.
      return false;
    }
  } catch (const CommandError& error) {
    call.responder.reject(error.what());
  }
  return true;
}

std::shared_ptr<http::FetchRequest> HttpPlugin::open_request() {
  const uint64_t rid = next_rid_++;
  auto request = std::make_shared<http::FetchRequest>(
      rid, options_.body_buffer_limit, body_flow_, [this, rid] { requests_.remove(key_of(rid)); });
  requests_.insert(key_of(rid), request);
  return request;
}

void HttpPlugin::fetch(Call& call) {
  http::HttpRequest spec = parse_fetch(call);
  // data: URLs skip the network and the scope check: the whole body is buffered and ended before
  // the id is returned, so send and read_body can answer at once.
  if (http::scheme_of(spec.url) == "data") {
    auto data = http::decode_data_url(spec.url);
    if (!data) throw CommandError("invalid data: URL");
    auto request = open_request();
    request->set_head(http::ResponseHead{.status = 200,
                                         .status_text = "OK",
                                         .url = spec.url,
                                         .headers = {{"content-type", data->mime_type}}});
    request->offer_body(data->body);  // an empty buffer takes any amount
    request->end_body();
    call.responder.resolve(request->rid());
    return;
  }
  // Only the first URL is checked here; redirect hops are checked by the transfer before each
  // connects.
  if (auto refusal = http::refuse_network_url(spec.url, scope_)) throw CommandError(*refusal);
  spec.stall_timeout_s = static_cast<long>(options_.stall_timeout.count());
  auto request = open_request();
  // The page gets the id before the transfer starts; head and body then reach it only through
  // fetch_send and fetch_read_body.
  call.responder.resolve(request->rid());
  engine_.start(std::move(request), std::move(spec));
}

std::shared_ptr<http::FetchRequest> HttpPlugin::find(const Call& call,
                                                     std::string_view command) const {
  const uint64_t rid = Args(command, call.args).required<uint64_t>("rid");
  auto request = requests_.find(key_of(rid));
  // An unknown id, including one whose request has closed and left the map, rejects the call.
  if (!request) throw CommandError("fetch request " + key_of(rid) + " not found");
  return request;
}

void HttpPlugin::send(const Call& call) { find(call, "fetch_send")->send(call.responder); }

void HttpPlugin::read_body(const Call& call) {
  auto request = find(call, "fetch_read_body");
  // A read that drained a paused request has the engine resume that transfer, which then offers
  // its held bytes again.
  if (request->read_body(call.responder)) engine_.resume(request->rid());
}

void HttpPlugin::cancel(const Call& call, std::string_view command) {
  const uint64_t rid = Args(command, call.args).required<uint64_t>("rid");
  // Cancelling a request that has already ended is not an error: the page cannot know.
  if (auto request = requests_.find(key_of(rid))) {
    request->cancel();
    // Both cancel commands do the same: the request answers its waiters with the cancellation text
    // and the engine is told to abort that id.
    engine_.abort(rid);
  }
  call.responder.resolve(nullptr);
}

}  // namespace orvane
