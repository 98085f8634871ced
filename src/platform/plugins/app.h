#pragma once
// "plugin:app|…": the application's name and version as the package reports them.
#include <string>

#include "platform/plugin.h"

namespace orvane {

class AppPlugin final : public Plugin {
 public:
  AppPlugin(std::string name, std::string version)
      : name_(std::move(name)), version_(std::move(version)) {}

  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, Call call) override;

 private:
  std::string name_;
  std::string version_;
};

}  // namespace orvane
