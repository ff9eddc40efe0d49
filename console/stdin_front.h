// The console's front end over standard input and output (kiv without a
// window).
#pragma once

namespace kiv::console {

// Ctrl-C keeps the session: SIGINT drops the line being read or stops the
// console's evaluation in progress (as halt does) instead of ending the
// process, and a fault puts the terminal's modes back before the process
// ends. Call on the thread that runs Kiv code, after the fault handlers are
// installed.
void install_terminal_interrupts();

}  // namespace kiv::console
