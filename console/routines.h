// The console's routine entries (console/*.cpp), registered with the
// routine table by each program that links the console, from its main
// before start-up, so that the console's Kiv sources bind them with
// `routine* [spec] 'name`.
#pragma once

namespace kiv::console {

void install_front_routines();  // gui_front.cpp: the console window's
void install_stdin_routines();  // stdin_front.cpp: the terminal's
void install_cfg_routines();    // cfg_file.cpp: the settings file's

}  // namespace kiv::console
