/*
 * Switches the calling thread's locale with newlocale and uselocale, and undoes it on destruction.
 */
#include "archive/scoped_locale.h"

#include "core/command_error.h"

namespace orvane::archive {

ScopedLocale::ScopedLocale(const char* name)
    : locale_(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
  if (locale_ == static_cast<locale_t>(0)) {
    throw CommandError(std::string("Dil ayarı yüklenemedi: ") + name);
  }
  previous_ = uselocale(locale_);
}

ScopedLocale::~ScopedLocale() {
  // The previous locale is restored before freeing, so the thread never runs on a freed locale.
  uselocale(previous_);
  freelocale(locale_);
}

}  // namespace orvane::archive
