#pragma once
// Trust on first use: the fingerprint of the host key first seen at each host and port, kept in
// known_hosts.json in the data directory. The store only grows; a changed key keeps failing until
// its member is removed by hand.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The fingerprint of a host key from the SHA-256 digest of its SSH wire encoding: base64 without
// padding, the 43 characters that `ssh-keygen -l` prints after "SHA256:".
std::string host_key_fingerprint(const std::vector<unsigned char>& sha256);

// The decision for one host key. Accepted keys seen for the first time are recorded.
struct TrustDecision {
  bool accepted = false;
  std::string reason;  // why a key was refused, for the connection error
  bool key_changed = false;  // refused because the server's key differs from the recorded one
};

// Checks `fingerprint` for "host:port". A store that exists but cannot be read or parsed refuses
// the connection and is left as it is, so a damaged file never turns into one that trusts only
// the new host. Writes replace the file atomically, one at a time within the process.
TrustDecision check_host_key(const std::filesystem::path& store, std::string_view host,
                             unsigned port, const std::string& fingerprint);

}  // namespace orvane
