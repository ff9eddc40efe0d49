// Running source text from the command line: --eval text, or a script file
// that must carry a Kiv header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::boot {

// Loads and evaluates the text; the result is dropped. With library, the
// text is marked as library code: an error raised by the code it calls is
// placed at none of it (the console's launch line).
void run_eval(std::string_view text, bool library = false);

// Runs the script read from standard input (its bytes) through do-file,
// the one path of every script: header found (syntax no-header naming "-"
// when missing), directives expanded, system/script with its header, the
// working directory as its path and system/script/args as its arguments.
void run_standard_input(std::string_view bytes);

// Runs the script file named by system/options/script through do/args
// (do-file), with system/script/args as its arguments. A file that is not
// a regular one (a directory, a device, a pipe) is refused before anything
// reads it: access not-regular.
void run_file();

// Raises access not-regular when system/options/script names a file that
// exists and is not a regular file.
void refuse_irregular_script();

// Hands the command line to the script as the console does after reading
// its script argument: system/script/args the text of the arguments after
// the script (joined so that splitting gives them back; empty when there are
// none), system/options/args the block of those argument strings,
// system/options/script the script's file (none when empty) and
// system/options/boot the program. A member that the system object lacks is
// left alone.
void set_script_args(const std::string& program, const std::string& script,
                     const std::vector<std::string>& args);

}  // namespace kiv::boot
