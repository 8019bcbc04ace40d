// The crash log: one record appended to <log folder>/crash.log for every crash of the process,
// "Tessellary <version> crashed at <seconds> (Unix time) on thread <name>: <description>\n".
// A crash is an exception escaping a thread (std::terminate), a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) or a fatal_stop(); after the record the earlier handling runs as before.
// Threads name themselves with set_thread_name (our own registry; "main" / "unnamed" otherwise).
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace tsl {

// Names the calling thread for crash records (and, cut to 15 bytes, for the system's tools).
void set_thread_name(std::string_view name);
// Names the process for the system's tools (ps, top, pgrep, /proc/PID/comm): call it on the main
// thread, whose crash records still say "main".
void set_program_name(std::string_view name);
// The calling thread's name: its registered name, else "main" for the process's main thread,
// else "unnamed".
std::string current_thread_name();

// Installs the terminate and fatal-signal handlers that write to `log_folder`/crash.log.
// Called once, by the setup hook; later calls replace the folder and version.
void install_crash_log_hook(const std::filesystem::path& log_folder, std::string_view version);

// Appends one record with this description (creating the folder and file when missing); every
// failure is ignored. Does nothing before install_crash_log_hook.
void write_crash_record(std::string_view description);

// Stops the program like a crash: records "panicked at <file>:<line>:<column>:\n<message>",
// prints the same to standard error, and exits with status 101.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace tsl
