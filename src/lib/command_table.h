#pragma once
#include <span>

#include "lib/dispatcher.h"

namespace orvane {

// Every command the page may call by name. Each feature adds its rows here.
std::span<const Command> command_table();

}  // namespace orvane
