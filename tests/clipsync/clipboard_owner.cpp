// Another program on the X display owning the clipboard: it offers the bytes of a file as one
// target and writes a line to a log for each request it serves, so a test can count the reads of
// the real clipboard. It writes "owned" once it owns the clipboard and ends when it loses it.
//
//   clipboard_owner TARGET FILE LOG
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

int log_fd = -1;
std::string content;

void log_line(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(log_fd, text.data(), text.size()) < 0) ::_exit(3);
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
  GdkAtom target = gtk_selection_data_get_target(selection);
  gchar* name = gdk_atom_name(target);
  log_line(std::string("served ") + name);
  g_free(name);
  gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(content.data()),
                         static_cast<gint>(content.size()));
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !gtk_init_check(&argc, &argv)) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  content.assign(std::istreambuf_iterator<char>(in), {});
  log_fd = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (log_fd < 0) return 2;
  GtkTargetEntry target{argv[1], 0, 0};
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &target, 1, serve,
                                   lost, nullptr))
    return 1;
  log_line("owned");
  gtk_main();
  return 0;
}
