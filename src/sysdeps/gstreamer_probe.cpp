/*
 * A function-local static runs gst_init_check once, even when first calls race, and each later
 * call only asks the registry for a factory of that name, dropping the reference it gets back.
 */
#include "sysdeps/gstreamer_probe.h"

#include <gst/gst.h>

#include <string>

namespace orvane::sysdeps {

bool gstreamer_has_element(std::string_view element) {
  static const bool initialised = [] {
    GError* error = nullptr;
    bool ok = gst_init_check(nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return ok;
  }();
  if (!initialised) return false;

  GstElementFactory* factory = gst_element_factory_find(std::string(element).c_str());
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

}  // namespace orvane::sysdeps
