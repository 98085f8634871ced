/*
 * Serves the app's URI scheme for WebKit: on_request sends paths that ipc_command_from_path
 * recognises to handle_call and answers every other path from the embedded assets. handle_call
 * gathers the request's facts, answers 403 when refuse_ipc_request gives a reason, and otherwise
 * builds a Call whose responder finishes the request on the UI thread. The body is read
 * asynchronously into a buffer from the pool; a JSON body is parsed and checked by dispatch_json,
 * any other body goes to the sink as raw bytes. Every response carries Cache-Control no-store and
 * its content type.
 */
#include "platform/scheme_handler.h"

#include <map>

#include "core/args.h"

#include "platform/ipc_guard.h"
#include "platform/request_body.h"
#include "platform/ui_thread.h"

namespace orvane {
namespace {

// The response body is handed to WebKit without a copy: answers can be large (a query's rows).
GBytes* owned_bytes(std::string body) {
  // The string is moved to the heap so its bytes stay in place; the free func deletes it when the
  // GBytes drops its last reference.
  auto* held = new std::string(std::move(body));
  return g_bytes_new_with_free_func(held->data(), held->size(),
                                    [](gpointer text) { delete static_cast<std::string*>(text); },
                                    held);
}

void finish(WebKitURISchemeRequest* request, int status, std::string body,
            const char* content_type) {
  // The size is taken before the move empties `body`.
  const auto size = static_cast<gint64>(body.size());
  GBytes* bytes = owned_bytes(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes, so this one is dropped at once; the
  // same goes for the stream once the response holds it.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The header map replaces what set_content_type gave, so the page would see no type at all.
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Raw bytes and ready JSON text are sent as they are, but only for a successful answer; anything
// else, every failure included, is answer.value serialised by to_wire, with status 400 on failure.
void finish_answer(WebKitURISchemeRequest* request, Answer& answer) {
  if (answer.ok && answer.bytes) {
    finish(request, 200, std::move(*answer.bytes), "application/octet-stream");
  } else if (answer.ok && answer.json_text) {
    finish(request, 200, std::move(*answer.json_text), "application/json");
  } else {
    finish(request, answer.ok ? 200 : 400, to_wire(answer.value), "application/json");
  }
}

// None when the request has no headers at all or lacks this one; the view points into `headers`
// and lasts only as long as they do.
std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

SchemeHandler::SchemeHandler(std::string app_origin, std::string run_key,
                             std::span<const EmbeddedAsset> assets, CallSink sink)
    : app_origin_(std::move(app_origin)),
      run_key_(std::move(run_key)),
      assets_(assets),
      sink_(std::move(sink)) {}

void SchemeHandler::register_with(WebKitWebContext* context, const char* scheme) {
  // `this` is passed as the callback's data with no destroy notify, so the handler has to outlive
  // the context's use of the scheme.
  webkit_web_context_register_uri_scheme(context, scheme, on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void SchemeHandler::on_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* handler = static_cast<SchemeHandler*>(self);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // Paths that name an IPC command become calls; everything else is looked up as an asset and
  // answered 404 when absent.
  if (auto name = ipc_command_from_path(path)) {
    handler->handle_call(request, std::move(*name));
  } else {
    handler->serve_asset(request, path);
  }
}

void SchemeHandler::serve_asset(WebKitURISchemeRequest* request, const std::string& path) {
  auto asset = lookup_asset(assets_, path);
  if (!asset) {
    finish(request, 404, "not found", "text/plain");
    return;
  }
  finish(request, 200, asset->body, asset->mime_type.c_str());
}

void SchemeHandler::handle_call(WebKitURISchemeRequest* request, std::string name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
  // A page URI is looked up only for the view set with set_page_view; any other view, or none set
  // yet, leaves the URI empty for refuse_ipc_request to judge.
  const char* page_uri =
      requester != nullptr && requester == page_view_ ? webkit_web_view_get_uri(requester) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const IpcRequestFacts facts{
      .method = method ? method : "",
      .page_uri = page_uri ? page_uri : "",
      .origin_header = header(headers, "Origin"),
      .key_header = header(headers, "X-Orvane-Key"),
  };
  // A refused call is answered here, before any body is read or any reference to the request is
  // taken.
  if (auto reason = refuse_ipc_request(facts, app_origin_, run_key_)) {
    finish(request, 403, to_wire(Json("IPC isteği reddedildi: " + *reason)), "application/json");
    return;
  }

  // The extra reference keeps the request alive until the responder answers; the matching unref
  // runs on the UI thread right after finish_answer.
  g_object_ref(request);
  Call call{.name = std::move(name),
            .args = Json::object(),
            .body = {},
            .headers = {},
            .responder = Responder([request](Answer answer) {
              // Whichever thread calls the responder, the request is finished on the UI thread.
              on_ui_thread([request, answer = std::move(answer)]() mutable {
                finish_answer(request, answer);
                g_object_unref(request);
              });
            })};
  if (headers) {
    soup_message_headers_foreach(
        headers,
        [](const char* key, const char* value, gpointer data) {
          // Header names are lower-cased, so lookups in call.headers do not depend on case; a name
          // sent twice keeps its last value.
          std::string lower(key);
          for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
          (*static_cast<std::map<std::string, std::string>*>(data))[lower] = value;
        },
        &call.headers);
  }
  const auto content_type = header(headers, "Content-Type");
  // Only a Content-Type starting with application/json is parsed as arguments; any other, or none,
  // leaves the args an empty object and passes the body on as bytes.
  const bool json_args = content_type && content_type->starts_with("application/json");
  // Read without blocking the UI thread; the call goes to its command once the body is in.
  auto pending = std::make_shared<Call>(std::move(call));
  // WebKit gives no Content-Length for a page's body; the page's own length header stands in.
  // Either only sizes the first buffer: a body longer or shorter than announced is read whole.
  auto length = announced_length(header(headers, "Content-Length"));
  if (!length) length = announced_length(header(headers, "X-Orvane-Body-Length"));
  read_request_body(request, length, bodies_,
                    [this, pending, json_args](RequestBody body) {
                      // A failed read rejects the call without the sink ever seeing it.
                      if (!body.error.empty()) {
                        pending->responder.reject(body.error);
                      } else if (json_args) {
                        dispatch_json(std::move(*pending), body.bytes.view());
                      } else {
                        pending->body = std::move(body.bytes);
                        sink_(std::move(*pending));
                      }
                    });
}

void SchemeHandler::dispatch_json(Call call, std::string_view body) {
  // The checks run in this order: too deep, then not JSON at all, then a repeated key.
  ParsedJson parsed = parse_json_noting_repeats(body);
  // Too deep to be handled safely: every copy or print of the value would recurse that far.
  if (parsed.too_deep) {
    call.responder.reject(invalid_args_text(call.name, parsed.too_deep_under, too_deep_text()));
    return;
  }
  if (!parsed.valid) {
    call.responder.reject("Geçersiz istek: argümanlar JSON değil");
    return;
  }
  // A key given twice is ambiguous: refused before any command reads its arguments.
  if (!parsed.repeated_key.empty()) {
    call.responder.reject(invalid_args_text(call.name, parsed.repeated_under,
                                            "duplicate field `" + parsed.repeated_key + "`"));
    return;
  }
  // The arguments replace the empty object only after every check passed.
  call.args = std::move(parsed.value);
  sink_(std::move(call));
}

}  // namespace orvane
