#pragma once
// The one answer to a page call. Copies share the call; the first answer wins and every later one
// is dropped, so a command can never answer twice, whichever thread answers.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"

namespace orvane {

struct Answer {
  bool ok = true;
  Json value;  // the command's value, or its error text as a JSON string
  // A successful answer may carry bytes instead of JSON (for example a chunk of a streamed
  // body); the page then receives them as an ArrayBuffer.
  std::optional<std::string> bytes;
  // A successful answer may also come already written as JSON text (JsonText); the page receives
  // it unchanged, as if it were `value`.
  std::optional<std::string> json_text;
};

class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

  void resolve(Json value) const { deliver(Answer{true, std::move(value), std::nullopt, std::nullopt}); }
  void resolve_text(JsonText text) const {
    deliver(Answer{true, nullptr, std::nullopt, std::move(text.text)});
  }
  void resolve_bytes(std::string bytes) const {
    deliver(Answer{true, nullptr, std::move(bytes), std::nullopt});
  }
  void reject(const std::string& text) const {
    deliver(Answer{false, Json(text), std::nullopt, std::nullopt});
  }
  // Marks the call as answered without answering it: the page's promise stays pending (used when
  // the process is replaced and the page reloads anyway).
  void withhold() const { shared_->answered.store(true); }
  bool answered() const { return shared_->answered.load(); }

 private:
  struct Shared {
    explicit Shared(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };

  void deliver(Answer answer) const {
    if (shared_->answered.exchange(true)) return;
    shared_->sink(std::move(answer));
  }

  std::shared_ptr<Shared> shared_;
};

// Answers the call with the text of the exception being handled; use inside a catch block.
inline void reject_with_current_exception(const Responder& responder) {
  try {
    throw;
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("Bilinmeyen hata");
  }
}

}  // namespace orvane
