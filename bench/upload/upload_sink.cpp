// A loopback HTTP receiver for the upload benchmark: reads each request, throws the body away
// and answers {"received": <body bytes>}. Listens on the port given as its argument (default: any
// free one), prints the port, then serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Matches only "\r\n" + name + ":" ignoring case, so the request line is never taken for a header;
// returns the value without leading spaces up to its line end, or an empty string when absent.
std::string header_value(const std::string& head, const char* name) {
  const std::string key = std::string("\r\n") + name + ":";
  for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) {
    if (strncasecmp(head.c_str() + at, key.c_str(), key.size()) == 0) {
      const size_t start = head.find_first_not_of(' ', at + key.size());
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return {};
}

void send_text(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; on
    // any error the rest of the text is dropped.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void serve(int client) {
  std::vector<char> buffer(256 * 1024);
  std::string head;
  size_t head_end;
  // Reads until the blank line ending the head; the last read may already carry part of the body.
  while ((head_end = head.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
    head.append(buffer.data(), static_cast<size_t>(n));
  }
  // The leading "0" turns a missing header into 0 and leaves a present one unchanged, e.g. "1234"
  // becomes "01234", which is 1234.
  const unsigned long long length = std::stoull("0" + header_value(head, "Content-Length"));
  // Body bytes read along with the head: a 100-byte head string whose blank line starts at 60
  // already holds 100 - 60 - 4 = 36.
  unsigned long long received = head.size() - head_end - 4;
  if (strcasecmp(header_value(head, "Expect").c_str(), "100-continue") == 0) {
    send_text(client, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  // The rest of the body is read and thrown away; only its size is counted.
  while (received < length) {
    const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
    received += static_cast<unsigned long long>(n);
  }
  const std::string body = "{\"received\":" + std::to_string(received) + "}";
  send_text(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without an argument the port stays 0, so bind takes any free port and getsockname reads back
  // the one chosen.
  if (argc > 1) address.sin_port = htons(static_cast<uint16_t>(std::stoi(argv[1])));
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("upload sink");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  // Flushed so a program reading this output through a pipe sees the port at once.
  std::fflush(stdout);
  // Clients are served one after another; each connection is closed after its single answer.
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    serve(client);
    ::close(client);
  }
}
