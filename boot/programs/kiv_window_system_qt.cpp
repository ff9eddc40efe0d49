// kiv's window system: the view layer starts the Qt one when the platform
// first starts up (the application object is made then, on the
// interpreter's thread). Linked into kiv only.
#include "view/backend/qt/ws/window_system.h"
#include "view/gui/gui.h"

namespace {

const kiv::gui::WindowSystemRegistration g_qt_window_system(kiv::qt::make_window_system);

}  // namespace
