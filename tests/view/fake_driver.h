// The recording window system of the view case tables (fake_driver.cpp),
// with the words through which a table drives it.
#pragma once

namespace kiv::kws {
class WindowSystem;
}  // namespace kiv::kws

namespace kiv::viewtest {

// The fake, its words bound: the runner's window system maker.
kws::WindowSystem* make_fake_window_system();

}  // namespace kiv::viewtest
