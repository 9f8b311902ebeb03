#pragma once

// The native window: a GTK 3 window with a WebKitGTK web view showing the
// page, and the dialog bridge answering the page's calls with native file
// choosers.

#include "gui_app/launcher.h"
#include "util/errors.h"

namespace tarven::gui {

// No window can be shown: no display, or the web view cannot be made.
struct WindowError : Error {
  using Error::Error;
};

// Shows the page and returns when the window is closed (or the process is
// asked to stop with SIGINT or SIGTERM). Throws WindowError when no window
// can be shown.
void run_native_window(const WindowRequest& request);

}  // namespace tarven::gui
