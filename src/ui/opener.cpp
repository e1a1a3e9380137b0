/*
 * Opens a URI with the desktop's default handler through GIO; a GError becomes the failure's text.
 */
#include "ui/opener.h"

#include <gio/gio.h>

#include "glib_common/gobject.h"

namespace wl::ui {

Result<void> open_uri(const std::string& uri) {
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out_ptr()))
    return fail(error.message());
  return ok();
}

}  // namespace wl::ui
