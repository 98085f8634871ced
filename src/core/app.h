#pragma once
// What commands and features may ask of the running application. The platform layer implements
// it; tests use a fake, so no feature needs a window to be tested.
#include <filesystem>
#include <string>

#include "core/clipboard.h"
#include "core/json.h"

namespace orvane {

class App {
 public:
  virtual ~App() = default;

  // Sends an event to the page. Safe from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // The same with the payload as JSON text already, for payloads so large that building them as
  // a value first would cost more than their bytes (a terminal's output). Safe from any thread.
  virtual void emit_wire(const std::string& event, std::string payload) {
    emit(event, Json::parse(payload));
  }

  virtual std::filesystem::path data_dir() const = 0;
  virtual std::filesystem::path cache_dir() const = 0;

  // Shows, unminimises and focuses window `main`. UI thread only.
  virtual void show_main() = 0;
  // Orderly stop, then the process ends with `status`. Safe from any thread.
  virtual void exit(int status) = 0;
  // Orderly stop, then the same executable replaces the process. Safe from any thread.
  virtual void restart() = 0;

  // The system clipboard. Its calls block until the UI thread answers: call them from the
  // blocking pool. Without a desktop (tests, tools) there is none and reads give nothing.
  virtual Clipboard& clipboard() {
    static NoClipboard none;
    return none;
  }
};

}  // namespace orvane
