#pragma once
// "plugin:resources|close": releases a resource the page holds by id (an open file).
#include <memory>

#include "platform/plugin.h"
#include "platform/resource_table.h"

namespace orvane {

class ResourcesPlugin final : public Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}

  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, Call call) override;

 private:
  std::shared_ptr<ResourceTable> table_;
};

}  // namespace orvane
