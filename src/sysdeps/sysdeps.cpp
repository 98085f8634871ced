/*
 * Works out which GStreamer packages media playback lacks and how to install them. check() probes
 * each element of kRequiredElements and maps each failure to a package name for the family read
 * from os-release, dropping repeats. install() feeds the resulting list to pkexec apt-get through
 * a CommandRunner. check_system() and install_system() bind these to the real registry, os-release
 * file, PATH and process runner, and install_system checks again before installing.
 */
#include "sysdeps/sysdeps.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/command_error.h"
#include "sysdeps/gstreamer_probe.h"

namespace orvane::sysdeps {
namespace {

enum class Family { debian, fedora, arch, unknown };

struct Package {
  std::string_view debian;
  std::string_view fedora;
  std::string_view arch;

  std::string_view name_for(Family family) const {
    switch (family) {
      case Family::fedora: return fedora;
      case Family::arch: return arch;
      case Family::debian:
      case Family::unknown: break;
    }
    return debian;
  }
};

constexpr Package kPluginsBase{"gstreamer1.0-plugins-base", "gstreamer1-plugins-base", "gst-plugins-base"};
constexpr Package kPluginsGood{"gstreamer1.0-plugins-good", "gstreamer1-plugins-good", "gst-plugins-good"};
constexpr Package kLibav{"gstreamer1.0-libav", "gstreamer1-plugin-libav", "gst-libav"};
// Fedora and Arch ship the OpenGL elements inside their base plug-in package.
constexpr Package kGl{"gstreamer1.0-gl", "gstreamer1-plugins-base", "gst-plugins-base"};

// package points at one of the constants above, which live for the whole program.
struct Requirement {
  std::string_view element;
  const Package* package;
};

// The GStreamer elements WebKitGTK builds its <audio>/<video> pipelines from: playbin with
// uridecodebin/decodebin and app sources/sinks, audio output and conversion, video conversion
// and GL upload for rendering, and demuxers, parsers and decoders for MP4/WebM/Ogg with
// H.264, AAC, MP3, Opus, Vorbis, VP8 and VP9. The package order here is the order of `missing`.
constexpr std::array kRequiredElements{
    Requirement{"playbin", &kPluginsBase},
    Requirement{"uridecodebin", &kPluginsBase},
    Requirement{"decodebin", &kPluginsBase},
    Requirement{"appsrc", &kPluginsBase},
    Requirement{"appsink", &kPluginsBase},
    Requirement{"audioconvert", &kPluginsBase},
    Requirement{"audioresample", &kPluginsBase},
    Requirement{"volume", &kPluginsBase},
    Requirement{"videoconvert", &kPluginsBase},
    Requirement{"videoscale", &kPluginsBase},
    Requirement{"oggdemux", &kPluginsBase},
    Requirement{"opusdec", &kPluginsBase},
    Requirement{"vorbisdec", &kPluginsBase},
    Requirement{"autoaudiosink", &kPluginsGood},
    Requirement{"pulsesink", &kPluginsGood},
    Requirement{"qtdemux", &kPluginsGood},
    Requirement{"matroskademux", &kPluginsGood},
    Requirement{"aacparse", &kPluginsGood},
    Requirement{"mpegaudioparse", &kPluginsGood},
    Requirement{"mpg123audiodec", &kPluginsGood},
    Requirement{"vp8dec", &kPluginsGood},
    Requirement{"vp9dec", &kPluginsGood},
    Requirement{"avdec_h264", &kLibav},
    Requirement{"avdec_aac", &kLibav},
    Requirement{"glupload", &kGl},
    Requirement{"glcolorconvert", &kGl},
};

// ubuntu is mapped directly, so its own ID decides without ID_LIKE. Any other name, an empty ID
// included, is unknown.
Family family_of(std::string_view name) {
  if (name == "debian" || name == "ubuntu") return Family::debian;
  if (name == "fedora") return Family::fedora;
  if (name == "arch") return Family::arch;
  return Family::unknown;
}

// The distribution's own ID decides first, then its ID_LIKE relatives, closest first.
Family family_of(const OsRelease& os) {
  if (Family family = family_of(os.id); family != Family::unknown) return family;
  // For ID=linuxmint with ID_LIKE="ubuntu debian", the ID is unknown and the first relative,
  // ubuntu, gives debian.
  for (const std::string& like : os.id_like) {
    if (Family family = family_of(like); family != Family::unknown) return family;
  }
  return Family::unknown;
}

std::string distro_name(const OsRelease& os) {
  if (!os.id.empty()) return os.id;
  if (!os.id_like.empty()) return os.id_like.front();
  return "linux";
}

std::optional<std::string> install_command(Family family, const std::vector<std::string>& packages) {
  // When nothing is missing there is no command at all, whatever the family.
  if (packages.empty()) return std::nullopt;
  std::string command;
  switch (family) {
    case Family::debian: command = "sudo apt install"; break;
    case Family::fedora: command = "sudo dnf install"; break;
    case Family::arch: command = "sudo pacman -S"; break;
    // An unknown family yields no command, even though `missing` then holds Debian names.
    case Family::unknown: return std::nullopt;
  }
  // Package names are appended unquoted, each after one space, e.g. "sudo apt install a b".
  for (const std::string& package : packages) command += " " + package;
  return command;
}

// pkexec's own exit codes; anything else is apt-get's.
std::string installer_failure(int exit_code) {
  // Any other code, such as 100, is reported in the apt-get message with its number.
  if (exit_code == 126) return "yetkilendirme iptal edildi";
  if (exit_code == 127) return "yetki verilmedi";
  return "apt-get " + std::to_string(exit_code) + " koduyla çıktı";
}

}  // namespace

Json to_json(const SysDeps& deps) {
  Json json = Json::object();
  json["ok"] = deps.ok;
  json["missing"] = deps.missing;
  json["distro"] = deps.distro;
  // A missing command becomes JSON null rather than an absent key, so all five keys are always
  // present.
  json["install_cmd"] = deps.install_cmd ? Json(*deps.install_cmd) : Json(nullptr);
  json["can_install"] = deps.can_install;
  return json;
}

SysDeps check(const Probe& probe, const OsRelease& os, bool pkexec_available) {
  Family family = family_of(os);
  std::vector<std::string> missing;
  for (const Requirement& requirement : kRequiredElements) {
    // Each element is probed once, in table order.
    if (probe(requirement.element)) continue;
    std::string package(requirement.package->name_for(family));
    // The linear search keeps first-seen order. On Fedora a missing playbin and a missing glupload
    // both map to gstreamer1-plugins-base, which is listed once.
    if (std::find(missing.begin(), missing.end(), package) == missing.end()) missing.push_back(package);
  }

  SysDeps deps;
  deps.ok = missing.empty();
  deps.distro = distro_name(os);
  deps.install_cmd = install_command(family, missing);
  // Only the Debian family can install from inside the app, because install() always runs apt-get.
  deps.can_install = !missing.empty() && family == Family::debian && pkexec_available;
  deps.missing = std::move(missing);
  return deps;
}

void install(const SysDeps& deps, const CommandRunner& run) {
  // can_install is false whenever nothing is missing, so this also refuses an empty install.
  if (!deps.can_install) throw CommandError("Bu platformda gerekmiyor");

  std::vector<std::string> argv{"pkexec", "apt-get", "install", "-y"};
  argv.insert(argv.end(), deps.missing.begin(), deps.missing.end());
  int exit_code = 0;
  try {
    // Any exception from the runner is rethrown as a CommandError that keeps its message. A
    // non-zero exit is turned into a reason by installer_failure.
    exit_code = run(argv);
  } catch (const std::exception& error) {
    throw CommandError(std::string("Kurulum başarısız: ") + error.what());
  }
  if (exit_code != 0) throw CommandError("Kurulum başarısız: " + installer_failure(exit_code));
}

SysDeps check_system() {
  // Every call reads os-release and probes the registry again; GStreamer itself is initialised
  // only on the first probe.
  return check(gstreamer_has_element, parse_os_release(read_os_release_file()),
               is_on_system_path("pkexec"));
}

// Checking afresh makes the install cover what is missing right now, and makes it throw when
// nothing is.
void install_system() { install(check_system(), run_command); }

}  // namespace orvane::sysdeps
