#pragma once
// Entry names of ZIP archives made before ZIP names were UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::archive {

// A ZIP entry name without the UTF-8 flag is in the DOS code page of the machine that made the
// archive. Windows in Turkish writes CP857, which agrees with the ZIP default CP437 on ç, ö, ü
// and differs on ğ, ı, İ, ş; Turkish users' archives read right only with CP857, as Windows
// itself and 7-Zip read them there. Answers the name as UTF-8, or nothing when a byte has no
// character in CP857.
std::optional<std::string> decode_cp857(std::string_view bytes);

}  // namespace orvane::archive
