/*
 * Writes one line of text to a crash file when the process dies from an escaping exception, a
 * fatal signal or a deliberate stop. Installation fills fixed global buffers and registers the
 * handlers; until then append_record, the one place that writes the file, returns without doing
 * anything. The terminate and signal handlers and fatal_stop each build a description and pass it
 * there. A per-thread flag keeps one crash from being recorded twice as it moves from one handler
 * to the next. Both handlers then pass control to whatever was registered before them.
 */
#include "base/crash_log.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <typeinfo>

#include <fmt/format.h>

namespace tsl {
namespace {

// Everything the handlers read is fixed in plain buffers at installation, so the signal handler
// needs no allocation.
constexpr std::size_t kPathMax = 4096;
char g_folder[kPathMax];
char g_file[kPathMax];
char g_version[64];
// Gate for the buffers above: append_record reads them only after seeing true here, and
// installation sets it last.
std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Entry i holds the earlier action for kSignals[i], so both arrays must keep the same order and
// length.
struct sigaction g_previous_actions[sizeof(kSignals) / sizeof(kSignals[0])];

thread_local char t_name[64];           // the registered name, empty when none
// Set before the record is written, so a fault during the writing does not start a second one.
thread_local volatile sig_atomic_t t_recorded = 0;  // this thread has written its record

// On Linux the first thread's id equals the process id.
bool is_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

const char* thread_name_for_record() {
    if (t_name[0] != '\0') return t_name;
    return is_main_thread() ? "main" : "unnamed";
}

// A small append-only buffer that never allocates (signal-handler safe).
struct Line {
    char data[8192];
    std::size_t size = 0;
    void add(const char* text, std::size_t n) {
        // Text beyond the buffer is cut silently; size never passes sizeof(data).
        if (n > sizeof(data) - size) n = sizeof(data) - size;
        std::memcpy(data + size, text, n);
        size += n;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(std::string_view text) { add(text.data(), text.size()); }
    // Digits come out lowest first and are then added in reverse: 139 is stored as 9, 3, 1. The do
    // loop makes 0 print as "0", and 24 places hold the 20 digits of the largest 64-bit value.
    void add_number(unsigned long long v) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) add(&digits[--n], 1);
    }
};

// mkdir -p with 0777 before the umask; failures are ignored (the open then fails).
void make_folders(const char* path) {
    char partial[kPathMax];
    std::size_t n = std::strlen(path);
    if (n == 0 || n >= kPathMax) return;
    // Starts at 1 so that a leading slash does not yield an empty path, and runs to n so that the
    // terminator triggers the last folder. "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            std::memcpy(partial, path, i);
            partial[i] = '\0';
            mkdir(partial, 0777);
        }
    }
}

void append_record(std::string_view description) {
    if (!g_installed.load()) return;
    make_folders(g_folder);
    int fd = open(g_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    Line line;
    line.add("Tessellary ");
    line.add(g_version);
    line.add(" crashed at ");
    line.add_number(now.tv_sec > 0 ? static_cast<unsigned long long>(now.tv_sec) : 0);
    line.add(" (Unix time) on thread ");
    line.add(thread_name_for_record());
    line.add(": ");
    line.add(description);
    line.add("\n");
    // The whole record goes out in a single write on an O_APPEND descriptor, so it lands at the
    // file's current end.
    ssize_t ignored = write(fd, line.data, line.size);
    (void)ignored;
    close(fd);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    int saved_errno = errno;
    if (!t_recorded) {
        t_recorded = 1;
        Line d;
        d.add("panicked at fatal signal ");
        d.add(signal_name(sig));
        d.add(" (");
        d.add_number(static_cast<unsigned>(sig));
        d.add(")");
        append_record(std::string_view(d.data, d.size));
    }
    // Hand the signal to what was there before and let it run again.
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        // The earlier action must be back before raise, or this handler would be entered again.
        // The signal is blocked while its handler runs, so the raised one is delivered once this
        // function returns.
        if (kSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
    }
    errno = saved_errno;
    raise(sig);
}

std::string demangled(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : type.name();
    // On failure the name is null, which free accepts.
    std::free(name);
    return text;
}

// The description of the exception that is escaping, if any.
std::string escaping_exception_description() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "panicked at std::terminate";
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string head = "panicked at an uncaught exception";
    if (type) head += fmt::format(" of type {}", demangled(*type));
    try {
        // Throwing it again is the way to reach what(); an exception not derived from
        // std::exception leaves only the head text.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return fmt::format("{}:\n{}", head, e.what());
    } catch (...) {
    }
    return head;
}

void on_terminate() {
    if (!t_recorded) {
        t_recorded = 1;
        append_record(escaping_exception_description());
    }
    if (g_previous_terminate) g_previous_terminate();
    // Reached when there is no earlier handler or it returns. The SIGABRT this raises finds
    // t_recorded set and adds no second record.
    std::abort();
}

void copy_into(char* buffer, std::size_t size, std::string_view text) {
    // Keeps one byte for the terminator: a 20-byte name in a 16-byte buffer becomes 15 bytes and a
    // NUL.
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The calling thread's name as the system shows it, cut to its 15 bytes.
void name_for_the_system(std::string_view name) {
    char short_name[16];
    copy_into(short_name, sizeof(short_name), name);
    pthread_setname_np(pthread_self(), short_name);
}

}  // namespace

void set_thread_name(std::string_view name) {
    copy_into(t_name, sizeof(t_name), name);
    name_for_the_system(name);
}

void set_program_name(std::string_view name) { name_for_the_system(name); }

std::string current_thread_name() { return thread_name_for_record(); }

void install_crash_log_hook(const std::filesystem::path& log_folder, std::string_view version) {
    std::string folder = log_folder.string();
    std::string file = (log_folder / "crash.log").string();
    // The file path is longer than the folder path, so this one check covers both buffers. A path
    // that is too long leaves any earlier installation in force.
    if (file.size() >= kPathMax) return;
    g_installed.store(false);
    copy_into(g_folder, sizeof(g_folder), folder);
    copy_into(g_file, sizeof(g_file), file);
    copy_into(g_version, sizeof(g_version), version);
    static bool handlers_set = false;
    // Registering twice would save our own handlers as the previous ones, and a crash would then
    // be handed back to itself.
    if (!handlers_set) {
        handlers_set = true;
        // A stack of its own for the installing (main) thread, so a stack overflow is recorded.
        static char alternate_stack[64 * 1024];
        stack_t ss{};
        ss.ss_sp = alternate_stack;
        ss.ss_size = sizeof(alternate_stack);
        sigaltstack(&ss, nullptr);
        g_previous_terminate = std::set_terminate(on_terminate);
        for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[i], &action, &g_previous_actions[i]);
        }
    }
    g_installed.store(true);
}

void write_crash_record(std::string_view description) { append_record(description); }

void fatal_stop(std::string_view message, std::source_location where) {
    std::string description = fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(),
                                          where.column(), message);
    t_recorded = 1;
    append_record(description);
    std::fprintf(stderr, "thread '%s' %s\n", thread_name_for_record(), description.c_str());
    std::fflush(stderr);
    // Ends at once, without running destructors or atexit functions, hence the explicit flush
    // before it.
    std::_Exit(101);
}

}  // namespace tsl
