/*
 * Checks the URL scopes that guard fetch and open-url requests: refuse_fetch_url and
 * refuse_open_url answer std::nullopt to let a URL through, or the refusal text otherwise. Scopes
 * are built from allow and deny lists of url entries by the helper url_scope. For fetch they go
 * through UrlScope::from; for open-url the CommandScope is passed as it is. The cases cover host,
 * scheme, port and syntax tricks, deny entries winning over allow entries, strict pattern parsing,
 * and the scope the build itself configures.
 */
#include "platform/scopes/url_scope.h"

#include <gtest/gtest.h>

#include "config/plugin_config.h"

namespace orvane {
namespace {

// Builds a CommandScope whose allow and deny lists hold only url entries, in the given order; deny
// defaults to empty, so most scopes here only allow.
config::CommandScope url_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  config::CommandScope scope;
  for (auto& value : allow) scope.allow.push_back({config::ScopeEntry::Kind::url, value});
  for (auto& value : deny) scope.deny.push_back({config::ScopeEntry::Kind::url, value});
  return scope;
}

// The refusal expected whenever a URL is turned down for a reason other than an unsupported
// scheme: no allow match, a deny match, or a URL that does not parse at all. The URL is echoed
// exactly as given, not normalized.
std::string not_allowed(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

// The production form of the fetch scope, on a service host of our own choosing.
const UrlScope kFetch =
    UrlScope::from(url_scope({"https://api.example.com/*", "https://*.example.com/*"}));

// Each URL must come back as std::nullopt. The first pattern admits the service host itself, and
// the second admits hosts with at least one label below example.com.
TEST(FetchScope, AdmitsTheServiceAndHostsBelowTheWebDomainOverHttps) {
  const char* admitted[] = {
      "https://api.example.com/api/auth/me?x=1#top",
      "https://api.example.com",
      "https://API.Example.COM/api",  // scheme and host compare without case
      "HTTPS://api.example.com/api",
      "https://api.example.com:443/api",  // the default port is no port
      "https://cdn.example.com/file",
      "https://a.b.example.com/deep",       // any depth below the domain
      "https://xn--e1afmkfd.example.com/",  // an international name, in its ASCII form
      "data:text/plain,hello",              // answered from the URL itself
  };
  // The URL is streamed after a failure so the report names the case that broke.
  for (const char* url : admitted) EXPECT_EQ(refuse_fetch_url(url, kFetch), std::nullopt) << url;
}

TEST(FetchScope, RefusesEverythingElse) {
  const char* refused[] = {
      "http://api.example.com/api",  // not over https
      "https://example.com/",        // the bare domain
      "https://evil.com/",
      "https://evilexample.com/",
      "https://api.example.com.evil.com/",
      "https://api.example.com:8443/api",     // another port
      "https://api.example.com./api",         // a trailing dot is another host name
      "https://api.example.com@evil.com/",    // user info
      "https://evil.com\\@api.example.com/",  // parsers disagree on backslashes
      "https://evil.com%2f@api.example.com/",
      "https://api.exa mple.com/",
      "https://api.example.com/\tx",
      "https:api.example.com/api",  // no "//"
      "https:///api.example.com/",
      "https://[::1]/",
      "/api/auth/me",  // relative
      "",
  };
  // Every one of these gets the generic not_allowed text, including the empty and the relative
  // URL.
  for (const char* url : refused) {
    EXPECT_EQ(refuse_fetch_url(url, kFetch), not_allowed(url)) << url;
  }
  // Unsupported schemes get their own text, naming the scheme in lower case even when it is
  // written in capitals, as FILE is.
  EXPECT_EQ(refuse_fetch_url("ftp://api.example.com/x", kFetch), "scheme ftp not supported");
  EXPECT_EQ(refuse_fetch_url("FILE:///etc/passwd", kFetch), "scheme file not supported");
  EXPECT_EQ(refuse_fetch_url("javascript:alert(1)", kFetch), "scheme javascript not supported");
}

// Deny entries win: /admin/x matches the allow pattern and the admin* deny prefix, and it is
// refused.
TEST(FetchScope, DenyEntriesWinAndPatternsParseStrictly) {
  const UrlScope scope = UrlScope::from(url_scope(
      {"https://api.example.com/*", "http://127.0.0.1:*/*"}, {"https://api.example.com/admin*"}));
  EXPECT_EQ(refuse_fetch_url("https://api.example.com/api", scope), std::nullopt);
  EXPECT_EQ(refuse_fetch_url("https://api.example.com/admin/x", scope),
            not_allowed("https://api.example.com/admin/x"));
  EXPECT_EQ(refuse_fetch_url("http://127.0.0.1:5123/api", scope), std::nullopt);
  EXPECT_EQ(refuse_fetch_url("http://127.0.0.1/api", scope), std::nullopt);
  EXPECT_EQ(refuse_fetch_url("http://127.0.0.2:5123/api", scope),
            not_allowed("http://127.0.0.2:5123/api"));

  // A bracketed IPv6 host can be allowed, and another address under the same port wildcard is
  // still refused.
  const UrlScope ipv6 = UrlScope::from(url_scope({"http://[::1]:*/*"}));
  EXPECT_EQ(refuse_fetch_url("http://[::1]:8080/api", ipv6), std::nullopt);
  EXPECT_EQ(refuse_fetch_url("http://[::2]:8080/api", ipv6), not_allowed("http://[::2]:8080/api"));

  // Pattern parsing throws std::invalid_argument instead of admitting less: a :id path segment and
  // a pattern without a scheme are both rejected.
  EXPECT_THROW(UrlPattern::parse("https://api.example.com/:id"), std::invalid_argument);
  EXPECT_THROW(UrlPattern::parse("api.example.com/*"), std::invalid_argument);
}

// The scope of the build: the configured service origin, hosts below the web domain, and
// 127.0.0.1 only in builds made for the tests.
TEST(FetchScope, FollowsTheBuildSettings) {
  // The one-argument refuse_fetch_url checks against the build's own scope.
  const std::string base(config::kApiBase);
  const std::string origin = base.substr(0, base.find('/', base.find("://") + 3));
  EXPECT_EQ(refuse_fetch_url(origin + "/anything?at=all"), std::nullopt);
  const std::string domain(config::kWebDomain);
  EXPECT_EQ(refuse_fetch_url("https://a.b." + domain + "/x"), std::nullopt);
  // The bare web domain is refused here too, as with the fixed scope.
  EXPECT_EQ(refuse_fetch_url("https://" + domain + "/x"), not_allowed("https://" + domain + "/x"));
  EXPECT_EQ(refuse_fetch_url("https://example.org/"), not_allowed("https://example.org/"));
  // Loopback is refused exactly when the build does not allow it, so this check holds in either
  // kind of build.
  EXPECT_EQ(refuse_fetch_url("http://127.0.0.1:4000/api").has_value(),
            !config::kFetchAllowsLoopback);
}

// Only http and https URLs with a proper "//" authority and no named program pass. Naming a
// program is refused even for an allowed URL, and the program then appears in the refusal.
TEST(OpenUrlScope, OpensOnlyHttpAndHttpsWithTheDefaultProgram) {
  const config::CommandScope scope = url_scope({"http://*", "https://*"});
  struct Case {
    const char* url;
    std::optional<std::string> program;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", std::nullopt, std::nullopt},
      {"http://localhost:8080/", std::nullopt, std::nullopt},
      {"https://example.com/a", "firefox",
       "Not allowed to open url https://example.com/a with firefox"},
      {"mailto:someone@example.com", std::nullopt,
       "Not allowed to open url mailto:someone@example.com"},
      {"tel:+905551112233", std::nullopt, "Not allowed to open url tel:+905551112233"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"http:/example.com", std::nullopt, "Not allowed to open url http:/example.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refuse_open_url(c.url, c.program, scope), c.refusal) << c.url;
  }
  // normalize_open_url lowers the scheme but keeps the case of host and path, and its result
  // passes the scope.
  EXPECT_EQ(normalize_open_url("HTTPS://Example.com/A"), "https://Example.com/A");
  EXPECT_EQ(refuse_open_url(normalize_open_url("HTTPS://example.com"), std::nullopt, scope),
            std::nullopt);
}

}  // namespace
}  // namespace orvane
