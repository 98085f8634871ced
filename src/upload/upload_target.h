#pragma once
// Where an upload may go. The page names the URL of every upload, and the request carries a
// local file and the user's bearer token, so the relay sends only to the online service's own
// origin: a script that got into the page cannot post the user's files or token elsewhere.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Scheme, host and port, compared the way a browser compares origins (host without case).
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;

  std::string text() const;
  bool operator==(const Origin&) const = default;
};

// A parsed http or https URL. The same parsed form is handed to the HTTP client, so the origin
// that was checked is the one the request connects to.
class TargetUrl {
 public:
  // Throws CommandError with the URL parser's text, or for a scheme other than http and https.
  static TargetUrl parse(std::string_view url);

  const Origin& origin() const { return origin_; }
  CURLU* handle() const { return handle_.get(); }

 private:
  struct Free {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  std::unique_ptr<CURLU, Free> handle_;
  Origin origin_;
};

// The one origin uploads may be sent to.
class UploadTargetPolicy {
 public:
  // `service_address` is the service's address (an origin, or any URL on it such as the REST
  // base). An address that does not parse allows nothing.
  explicit UploadTargetPolicy(std::string_view service_address);

  // Throws CommandError when `url` is not on the allowed origin.
  void check(const TargetUrl& url) const;

 private:
  std::optional<Origin> allowed_;
};

}  // namespace orvane
