#include "tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>


namespace qx::platform {

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  MenuHandler on_menu;
  std::string show_id{kTrayShowId};
  std::string quit_id{kTrayQuitId};

  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
  }
};

namespace {

void on_item(GtkMenuItem*, gpointer data) {
  auto* pair = static_cast<std::pair<Tray::Impl*, const std::string*>*>(data);
  if (pair->first->on_menu) pair->first->on_menu(*pair->second);
}

// The application icon, written where the indicator can name it: the tray host reads
// icons by file, not from our memory.
std::string icon_folder(const std::string& png) {
  if (png.empty()) return {};
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), "com.orvex.terminal", nullptr);
  std::string folder(dir);
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  gchar* path = g_build_filename(folder.c_str(), "orvex-tray.png", nullptr);
  const bool ok = g_file_set_contents(path, png.data(), static_cast<gssize>(png.size()), nullptr);
  g_free(path);
  return ok ? folder : std::string();
}

}  // namespace

std::unique_ptr<Tray> Tray::build(MenuHandler on_menu, const std::string& icon_png) {
  auto impl = std::make_unique<Impl>();
  impl->on_menu = std::move(on_menu);
  impl->menu = gtk_menu_new();
  if (!impl->menu) return nullptr;
  g_object_ref_sink(impl->menu);
  struct Item {
    const std::string* id;
    std::string_view text;
  } items[] = {{&impl->show_id, kTrayShowText}, {&impl->quit_id, kTrayQuitText}};
  for (const auto& it : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(it.text).c_str());
    if (!item) return nullptr;
    auto* data = new std::pair<Tray::Impl*, const std::string*>(impl.get(), it.id);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item), data,
                          [](gpointer d, GClosure*) { delete static_cast<std::pair<Tray::Impl*, const std::string*>*>(d); },
                          GConnectFlags(0));
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
  }
  const std::string folder = icon_folder(icon_png);
  // Without a tray host the indicator falls back to a status icon and looks for our folder
  // in the default icon theme's search path; the library's search runs past the end of that
  // list when the folder is missing (a crash a few seconds after start), so it is put there
  // first.
  if (!folder.empty()) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme) gtk_icon_theme_append_search_path(theme, folder.c_str());
  }
  const std::string id(kTrayId);
  impl->indicator = folder.empty()
                        ? app_indicator_new(id.c_str(), "orvex", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                        : app_indicator_new_with_path(id.c_str(), "orvex-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      folder.c_str());
  if (!impl->indicator) return nullptr;
  app_indicator_set_title(impl->indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

bool Tray::host_present() const {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

}  // namespace qx::platform
