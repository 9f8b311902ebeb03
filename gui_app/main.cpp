// tarven-gui: the review UI in a native window over our own loopback server.

#include "gui_app/launcher.h"
#include "gui_app/window.h"

int main() {
  return tarven::gui::run_launcher(
      {.run_window = tarven::gui::run_native_window});
}
