#pragma once
// libarchive converts entry names through the calling thread's locale. Archive work runs under a
// fixed locale for the thread, so what ends up in an archive or on disk never depends on the
// locale the process was started with.
#include <locale.h>

namespace orvane::archive {

// Puts the named locale ("C.UTF-8", "C") in force for the calling thread until destroyed, then
// restores the thread's previous one. Scopes nest.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_;
};

}  // namespace orvane::archive
