#include "net/curl_probe.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/command_error.h"
#include "core/http_status.h"
#include "net/net_text.h"

namespace orvane::net {
namespace {

constexpr const char* kUserAgent = "TrevixOrvaneDesk/1.0";
constexpr long kRequestTimeoutMs = 15'000;
constexpr int kMaxRedirects = 10;

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// One request's handle with the error buffer that holds libcurl's detailed text.
struct Client {
  Easy easy;
  char error[CURL_ERROR_SIZE] = {};

  Client() : easy(curl_easy_init()) {
    if (!easy) throw CommandError("HTTP istemcisi oluşturulamadı");
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  }

  std::string failure(CURLcode code) const {
    return error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
  }
};

// Collects the head of the response being received; a new status line (a redirect, an interim
// 1xx answer) starts over, so what is left at the end is the final response's head. Values are
// kept as they came, a folded one joined into one line.
struct HeadCollector {
  std::chrono::steady_clock::time_point started;
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  std::string* last_value = nullptr;  // the value a continuation line adds to
  long elapsed_ms = 0;
  bool head_done = false;
  bool body_seen = false;

  static std::string_view without_blanks(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& head = *static_cast<HeadCollector*>(self);
    std::string_view line(data, size * count);
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
      content.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      head.grouped.clear();
      head.last_value = nullptr;
      head.head_done = false;
    } else if (content.empty()) {
      head.head_done = true;
      head.elapsed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - head.started)
                                              .count());
    } else if (content.front() == ' ' || content.front() == '\t') {
      // A folded line continues the header before it, joined with one space.
      const std::string_view more = without_blanks(content);
      if (head.last_value != nullptr && !more.empty()) {
        if (!head.last_value->empty()) *head.last_value += ' ';
        head.last_value->append(more);
      }
    } else if (const size_t colon = content.find(':'); colon != std::string_view::npos) {
      std::string name;
      for (char c : content.substr(0, colon))
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      std::string value(without_blanks(content.substr(colon + 1)));
      auto it = std::find_if(head.grouped.begin(), head.grouped.end(),
                             [&](const auto& entry) { return entry.first == name; });
      if (it == head.grouped.end()) {
        head.grouped.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
        it = std::prev(head.grouped.end());
      } else {
        it->second.push_back(std::move(value));
      }
      head.last_value = &it->second.back();
    } else {
      head.last_value = nullptr;  // a line that is no header continues none
    }
    return size * count;
  }

  // The first value of a header of the response, by its lower-case name.
  std::optional<std::string> value_of(std::string_view name) const {
    for (const auto& [header, values] : grouped) {
      if (header == name && !values.empty()) return header_value_text(values.front());
    }
    return std::nullopt;
  }

  // The body is not wanted: the first byte of it ends the transfer.
  static size_t on_body(char*, size_t, size_t, void* self) {
    static_cast<HeadCollector*>(self)->body_seen = true;
    return 0;
  }
};

// The answers of the DNS and IP-information services are a few KiB; a body past this ends the
// transfer rather than filling memory.
constexpr size_t kMaxAnswerBytes = 1 << 20;

struct Body {
  std::string bytes;
  bool too_large = false;
  static size_t append(char* data, size_t size, size_t count, void* self) {
    auto& body = *static_cast<Body*>(self);
    if (body.bytes.size() + size * count > kMaxAnswerBytes) {
      body.too_large = true;
      return 0;
    }
    body.bytes.append(data, size * count);
    return size * count;
  }
};

std::string escape(CURL* curl, const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) throw CommandError("HTTP istemcisi oluşturulamadı");
  return escaped.get();
}

// GETs `url` and answers the body; a failed transfer throws the client's text.
std::string get(Client& client, const std::string& url, const HeaderList& headers) {
  Body body;
  CURL* c = client.easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Body::append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  client.error[0] = '\0';
  const CURLcode code = curl_easy_perform(c);
  if (body.too_large) {
    throw CommandError("answer larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
  }
  if (code != CURLE_OK) throw CommandError(client.failure(code));
  return std::move(body.bytes);
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` (absolute, or relative to `base`) as an absolute URL; nothing when it is not one.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved = text;
  curl_free(text);
  return resolved;
}

// Sends one request without a body and reads its response up to the head.
void send_for_head(Client& client, HeadCollector& head, const std::string& url,
                   const std::string& method) {
  CURL* c = client.easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  const bool plain = method == "GET" || method == "HEAD";
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, plain ? nullptr : method.c_str());
  head.body_seen = false;
  client.error[0] = '\0';
  const CURLcode code = curl_easy_perform(c);
  const bool stopped_at_body = code == CURLE_WRITE_ERROR && head.body_seen && head.head_done;
  if (code != CURLE_OK && !stopped_at_body) throw CommandError(client.failure(code));
}

}  // namespace

Json probe_http(const std::string& url, const std::string& method) {
  Client client;
  const std::optional<std::string> verb = http_method(method);
  if (!verb) throw CommandError("invalid HTTP method");

  // Redirects are followed here rather than by libcurl, which would send a custom method
  // (DELETE, PUT, a POST given as text) again to every new location.
  CURL* c = client.easy.get();
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  HeadCollector head;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeadCollector::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HeadCollector::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &head);

  head.started = std::chrono::steady_clock::now();
  std::string target = probe_url(url);
  std::string request_method = *verb;
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    send_for_head(client, head, target, request_method);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl works out the next URL only for a transfer that read its body; this one stopped
    // at the head, so the Location header is resolved here.
    char* reached = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &reached);
    const std::optional<std::string> location = head.value_of("location");
    const std::optional<std::string> next =
        location && reached ? resolve_location(reached, *location) : std::nullopt;
    if (!is_followed_redirect(status) || !next) break;
    if (redirects == kMaxRedirects) {
      throw CommandError("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    }
    target = *next;
    request_method = method_after_redirect(status, request_method);
  }
  char* final_url = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
  char* ip = nullptr;
  curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip);

  Json headers = Json::array();
  for (const auto& [name, values] : head.grouped) {
    for (const std::string& value : values)
      headers.push_back(Json::array({name, header_value_text(value)}));
  }
  return Json{{"ok", status >= 200 && status <= 299},
              {"status", status},
              {"statusText", http_reason_phrase(status)},
              {"headers", std::move(headers)},
              {"elapsedMs", head.elapsed_ms},
              {"finalUrl", final_url != nullptr ? final_url : ""},
              {"serverIp", ip != nullptr && *ip != '\0' ? Json(ip) : Json(nullptr)}};
}

Json lookup_dns(const std::string& base, const std::string& name) {
  Client client;
  const std::string host = host_part(name);
  HeaderList headers(curl_slist_append(nullptr, "Accept: application/dns-json"));
  Json records = Json::array();
  for (const char* type : {"A", "AAAA", "MX", "TXT", "NS", "CNAME"}) {
    // The name is escaped so that what the user typed cannot add to or change the query.
    const std::string url =
        base + "/dns-query?name=" + escape(client.easy.get(), host) + "&type=" + type;
    std::string body;
    try {
      body = get(client, url, headers);
    } catch (const CommandError&) {
      continue;
    }
    Json answer;
    try {
      answer = parse_peer_json(body);
    } catch (const PeerJsonError&) {
      continue;
    }
    if (!answer.is_object()) continue;
    auto it = answer.find("Answer");
    if (it == answer.end() || !it->is_array()) continue;
    for (const Json& element : *it) {
      if (!element.is_object()) continue;
      auto data = element.find("data");
      if (data != element.end() && data->is_string()) {
        records.push_back(Json{{"type", type}, {"value", data->get<std::string>()}});
      }
    }
  }
  return records;
}

Json lookup_ip_info(const std::string& base, const std::string& query) {
  const std::string subject(trim(query));
  if (!subject.empty() && !is_address_or_host(subject)) {
    throw CommandError("Geçersiz IP adresi veya alan adı: " + subject);
  }
  Client client;
  const std::string url =
      subject.empty() ? base + "/json/" : base + "/" + escape(client.easy.get(), subject) + "/json/";
  const std::string body = get(client, url, HeaderList());
  try {
    return parse_peer_json(body);
  } catch (const PeerJsonError& e) {
    throw CommandError(std::string("error decoding response body: ") + e.what());
  }
}

}  // namespace orvane::net
