#pragma once
// Build-time settings of the shell's plug-ins. The service addresses are CMake cache variables
// (config/CMakeLists.txt), so a build can point the page at another service without a code change.
#include <array>
#include <string_view>

namespace orvane::config {

// The online service's REST base ("https://api.example/api"). The page may fetch from its
// origin; the update manifest lies on the same host.
inline constexpr std::string_view kApiBase = ORVANE_API_BASE;
// The maker's web domain: the page may also fetch from any HTTPS host below it.
inline constexpr std::string_view kWebDomain = ORVANE_WEB_DOMAIN;
// Test builds only: the page may also fetch from 127.0.0.1 (any port, http or https), where the
// tests run their stand-in of the service. Never on in a released build.
inline constexpr bool kFetchAllowsLoopback = ORVANE_TEST_ALLOW_LOOPBACK != 0;

// The key-value store files the page keeps in the application data directory.
inline constexpr std::array<std::string_view, 5> kStoreFiles = {
    "auth.json", "modules.json", "notifications.json", "downloads.json", "settings.json"};

}  // namespace orvane::config
