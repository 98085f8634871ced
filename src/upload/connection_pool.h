#pragma once
// libcurl handles kept between uploads. A handle keeps the connections it opened, so a file sent
// after another to the same service goes over the connection the last send left open instead of
// opening one of its own. Each handle serves one send at a time.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

typedef void CURL;

namespace orvane {

class ConnectionPool {
 public:
  // Handles kept between sends at most (a few sends run at once); one more is closed after its send.
  static constexpr size_t kMostKept = 8;

  ConnectionPool() = default;
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A handle with libcurl's default options, back in the pool when the lease ends.
  class Lease {
   public:
    Lease(ConnectionPool& pool, CURL* easy) : pool_(pool), easy_(easy) {}
    ~Lease() { pool_.give_back(easy_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return easy_; }

   private:
    ConnectionPool& pool_;
    CURL* easy_;
  };

  // A kept handle, else a new one; throws CommandError when libcurl cannot make one.
  Lease take();

 private:
  void give_back(CURL* easy);

  std::mutex mutex_;
  std::vector<CURL*> kept_;
};

}  // namespace orvane
