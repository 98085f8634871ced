/*
 * Implements the desktop services with GLib and GTK 3: user folders from XDG special directories,
 * native file choosers, an info message dialog, queries on the main window and opening a URI with
 * its default handler. Each asynchronous call takes a done callback that is copied to the heap.
 * GLib frees it when its signal handler goes away, or, for the launcher, right after the finish
 * callback runs.
 */
#include "platform/plugins/desktop_backends.h"

#include <gtk/gtk.h>

#include "config/shell_config.h"
#include "core/command_error.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

fs::path special_dir(GUserDirectory which, const fs::path& home, const char* usual) {
  const char* dir = g_get_user_special_dir(which);
  // Without a special directory from GLib, home plus the usual folder name is used, for example
  // home/"Downloads".
  return dir != nullptr ? fs::path(dir) : home / usual;
}

std::string take_error(GError* error) {
  // A fixed text replaces a missing error; the error is freed here, so it must not be used
  // afterwards.
  std::string text = error != nullptr ? error->message : "bilinmeyen hata";
  if (error != nullptr) g_error_free(error);
  return text;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // GTK 3 patterns are case-sensitive; "SQL" files should show under "sql" too.
      for (gchar* variant :
           {g_ascii_strdown(extension.c_str(), -1), g_ascii_strup(extension.c_str(), -1)}) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + std::string(variant)).c_str());
        // Both strings are newly allocated by GLib and freed after use.
        g_free(variant);
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A default path names a folder to start in, a file name to propose, or both.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path,
                        bool propose_name) {
  if (!default_path || default_path->empty()) return;
  const fs::path path(*default_path);
  // An existing directory is only the starting folder; no name is proposed.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // Example: "/tmp/out.csv" starts in "/tmp" and, when saving, proposes "out.csv"; a relative
  // "out.csv" keeps the chooser's folder and only proposes the name.
  if (path.is_absolute()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  if (propose_name) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

// Shows a native chooser and hands its picks (none when cancelled) to `done`.
void run_chooser(GtkFileChooserNative* native, std::function<void(std::vector<std::string>)> done) {
  using Done = std::function<void(std::vector<std::string>)>;
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::vector<std::string> picked;
        // Cancelling or closing the dialog leaves the list empty.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          for (GSList* it = names; it != nullptr; it = it->next) {
            picked.emplace_back(static_cast<char*>(it->data));
          }
          g_slist_free_full(names, g_free);
        }
        (*static_cast<Done*>(data))(std::move(picked));
        // Releases the reference from gtk_file_chooser_native_new; the Done copy is deleted by the
        // destroy notify when the handler goes with the dialog.
        g_object_unref(dialog);
      }),
      new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// Home comes from GLib; app_data is passed through unchanged.
UserFolders desktop_user_folders(const fs::path& app_data) {
  const fs::path home = g_get_home_dir();
  return UserFolders{
      .home = home,
      .download = special_dir(G_USER_DIRECTORY_DOWNLOAD, home, "Downloads"),
      .document = special_dir(G_USER_DIRECTORY_DOCUMENTS, home, "Documents"),
      .desktop = special_dir(G_USER_DIRECTORY_DESKTOP, home, "Desktop"),
      .video = special_dir(G_USER_DIRECTORY_VIDEOS, home, "Videos"),
      .app_data = app_data,
  };
}

void GtkDialogHost::choose_open(const OpenDialogRequest& request,
                                std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.c_str(), window_(),
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  add_filters(chooser, request.filters);
  // An existing file is selected itself; anything else goes through apply_default_path without
  // proposing a name.
  if (request.default_path && g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_REGULAR)) {
    gtk_file_chooser_set_filename(chooser, request.default_path->c_str());
  } else {
    apply_default_path(chooser, request.default_path, false);
  }
  run_chooser(native, std::move(done));
}

void GtkDialogHost::choose_save(const SaveDialogRequest& request,
                                std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.c_str(), window_(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // GTK asks before an existing file is overwritten.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request.filters);
  apply_default_path(chooser, request.default_path, true);
  run_chooser(native, [done = std::move(done)](std::vector<std::string> picked) {
    // Save allows one pick, so the first is the answer and an empty list becomes nullopt.
    done(picked.empty() ? std::nullopt : std::optional(std::move(picked.front())));
  });
}

void GtkDialogHost::show_message(const std::string& title, const std::string& text,
                                 std::function<void()> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window_(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  // An empty title falls back to the configured display name.
  gtk_window_set_title(GTK_WINDOW(dialog),
                       title.empty() ? std::string(config::kDisplayName).c_str() : title.c_str());
  using Done = std::function<void()>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
        (*static_cast<Done*>(data))();
        // The dialog is destroyed after done runs, whatever button answered.
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

GtkWindow* GtkWindowAccess::window() const {
  GtkWindow* window = window_();
  // Every accessor below goes through here, so each throws CommandError while the window does not
  // exist.
  if (window == nullptr) throw CommandError("Pencere henüz açılmadı");
  return window;
}

bool GtkWindowAccess::visible() { return gtk_widget_get_visible(GTK_WIDGET(window())); }

bool GtkWindowAccess::focused() { return gtk_window_is_active(window()); }

bool GtkWindowAccess::minimized() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window()));
  // A window not realized yet has no GdkWindow and counts as not minimized.
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkWindowAccess::set_fullscreen(bool on) {
  on ? gtk_window_fullscreen(window()) : gtk_window_unfullscreen(window());
}

void GioUriLauncher::open(const std::string& uri,
                          std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Owning the Done here deletes it once this callback returns, on success and failure
        // alike.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        // The callback gets nullopt on success and the error's message on failure.
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*done)(std::nullopt);
        } else {
          (*done)(take_error(error));
        }
      },
      new Done(std::move(done)));
}

}  // namespace orvane
