/*
 * Builds the shell's plug-ins and registers each one with the host, wiring in the desktop back
 * ends and the shared state some of them need.
 */
#include "platform/plugins/shell_plugins.h"

#include "config/shell_config.h"
#include "platform/access_authority.h"
#include "platform/desktop_notification.h"
#include "platform/plugins/app.h"
#include "platform/plugins/desktop_backends.h"
#include "platform/plugins/fs.h"
#include "platform/plugins/notification.h"
#include "platform/plugins/path.h"
#include "platform/plugins/process.h"
#include "platform/plugins/resources.h"
#include "platform/plugins/store.h"

namespace orvane {

void add_shell_plugins(PluginHost& host, const PluginContext& context) {
  const AccessAuthority& authority = shell_access_authority();
  // The user folders are computed once, from the app's data directory. They go to the opener and
  // fs plug-ins, while the path plug-in gets only the download folder.
  const UserFolders folders = desktop_user_folders(context.app.data_dir());
  // picks is shared by the dialog and fs plug-ins, and resources by the fs and resources plug-ins,
  // so both members of each pair work on the same object.
  auto picks = std::make_shared<RuntimeScope>();
  auto resources = std::make_shared<ResourceTable>();

  host.add(std::make_unique<AppPlugin>(std::string(config::kDisplayName),
                                       std::string(config::kVersion)));
  host.add(
      std::make_unique<NotificationPlugin>([](const std::string& title, const std::string& body) {
        send_desktop_notification(std::string(config::kDisplayName), title, body);
      }));
  host.add(std::make_unique<ProcessPlugin>(context.app));
  host.add(std::make_unique<StorePlugin>(context.runtime, context.app.data_dir()));
  host.add(std::make_unique<OpenerPlugin>(std::make_unique<GioUriLauncher>(), authority, folders));
  host.add(
      std::make_unique<DialogPlugin>(std::make_unique<GtkDialogHost>(context.main_window), picks));
  host.add(std::make_unique<FsPlugin>(context.runtime, resources, picks, authority, folders));
  host.add(std::make_unique<ResourcesPlugin>(resources));
  host.add(std::make_unique<PathPlugin>(folders.download));
  host.add(std::make_unique<WindowPlugin>(std::make_unique<GtkWindowAccess>(context.main_window)));
}

}  // namespace orvane
