#pragma once
// "plugin:process|…": ending or restarting the application. Neither call is answered: the
// process stops in the orderly way and the page goes with it.
#include "core/app.h"
#include "platform/plugin.h"

namespace orvane {

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(App& app) : app_(app) {}

  std::string_view name() const override { return "process"; }
  bool handle(std::string_view command, Call call) override;

 private:
  App& app_;
};

}  // namespace orvane
