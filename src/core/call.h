#pragma once
// One named command sent by the page.
#include <map>
#include <string>

#include "core/byte_buffer.h"
#include "core/json.h"
#include "core/responder.h"

namespace orvane {

struct Call {
  std::string name;
  Json args = Json::object();            // the argument object of a JSON call
  ByteBuffer body;                       // the bytes of a raw-body call
  std::map<std::string, std::string> headers;  // request headers, names lower-cased
  Responder responder;
};

}  // namespace orvane
