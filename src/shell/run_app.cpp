#include "app/command_table.hpp"
#include "shell/run_app.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "core/commands.hpp"
#include "preview/sandbox.hpp"
#include "base/crash_log.hpp"
#include "base/events.hpp"
#include "shell/http_transport.hpp"
#include "shell/secret_token_store.hpp"
#include "shell/updater.hpp"
#include "shell/window.hpp"
#include "base/task_pool.hpp"
#include "updates/commands.hpp"

namespace tsl {
namespace {

struct CommandLine {
    bool serve = false;
    ServeOptions serve_options;
};

std::optional<CommandLine> parse_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--serve") {
            line.serve = true;
        } else if (arg == "--port" && i + 1 < argc) {
            std::string_view value = argv[++i];
            int port = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) return std::nullopt;
            line.serve_options.port = port;
        } else if (arg == "--dialog-folder" && i + 1 < argc) {
            line.serve_options.dialog_folders.emplace_back(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    if (!line.serve && (line.serve_options.port != 0 || !line.serve_options.dialog_folders.empty())) return std::nullopt;
    return line;
}

// Runs build_generated_context on a thread with an 8 MiB stack and waits for it.
ShellConfig build_configuration() {
    struct Job {
        std::optional<ShellConfig> config;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            try {
                j->config = build_generated_context();
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal_stop("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "the generated configuration record failed during creation\n");
        std::exit(101);
    }
    return std::move(*job.config);
}

SetupOptions setup_options() {
    return SetupOptions{[] { return std::make_unique<KeyringTokenStore>("github.com"); }};
}

// What the program registers before the setup hook: the updater facility and the pending update.
struct Facilities {
    std::shared_ptr<Updater> updater;
    std::shared_ptr<PendingUpdate> pending;
};

// The setup hook, then the facilities and the transport's event sink joined to its state objects.
Result<AppContext> run_setup(const Facilities& facilities, std::shared_ptr<EventSink> events) {
    auto context = TRY(setup_app(setup_options()));
    context.updater = facilities.updater;
    context.pending = facilities.pending;
    context.events = std::move(events);
    return context;
}

// SIGINT and SIGTERM end the HTTP transport: the handler writes to a pipe that a thread watches.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    char byte = 1;
    ssize_t ignored = write(g_stop_pipe[1], &byte, 1);
    (void)ignored;
}

int serve(const ServeOptions& options, const Facilities& facilities) {
    // The transport needs the dispatcher, so events reach it through a relay attached below.
    auto events = std::make_shared<EventRelay>();
    auto context = run_setup(facilities, events);
    if (!context) fatal_stop(fmt::format("Failed to setup app: {}", format_app_error(context.error())));
    TaskPool pool;
    Dispatcher dispatcher(command_table(), *context, pool);
    HttpTransport transport(dispatcher, options);
    events->attach(&transport);
    auto port = transport.bind();
    if (!port) {
        std::fprintf(stderr, "Tessellary could not listen on 127.0.0.1 port %d\n", options.port);
        return 1;
    }

    if (pipe(g_stop_pipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        set_thread_name("serve-stopper");
        char byte;
        while (read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // A stop that lands before the server loop has started is repeated until it ends.
        while (!finished.load()) {
            transport.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::printf("Tessellary is serving on %s\n", transport.page_url().c_str());
    std::fflush(stdout);
    transport.run();
    finished = true;
    on_stop_signal(0);  // release the stopper if no signal came
    stopper.join();
    events->detach();
    // Running commands are not waited for; their git children end with their owners. The spare
    // preview sandboxes are removed, as nothing else would before the next start's sweep.
    discard_spare_sandboxes();
    std::fflush(nullptr);
    std::_Exit(0);
}

int run_windowed(const ShellConfig& config, const Facilities& facilities) {
    TaskPool pool;
    std::optional<Dispatcher> dispatcher;
    int status = run_window(config, [&]() -> Result<Dispatcher*> {
        auto context = TRY(run_setup(facilities, window::event_sink()));
        dispatcher.emplace(command_table(), std::move(context), pool);
        return &*dispatcher;
    });
    // Quitting ends the process at once: running commands are not waited for.
    discard_spare_sandboxes();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

ShellConfig build_generated_context() {
    ShellConfig config;
    config.product_name = kProductName;
    config.version = kAppVersion;
    config.identifier = kAppIdentifier;
    config.window_label = "main";
    config.width = 1360;
    config.height = 860;
    config.min_width = 960;
    config.min_height = 600;
    config.assets = embedded_assets();
    return config;
}

int run_app(int argc, char** argv) {
    set_program_name(kPackageName);
    auto line = parse_command_line(argc, argv);
    if (!line) {
        std::fprintf(stderr, "usage: tessellary [--serve [--port N] [--dialog-folder DIR]...]\n");
        return 2;
    }
    Facilities facilities{std::make_shared<CurlUpdater>(program_updater_options(argc, argv)),
                          std::make_shared<PendingUpdate>()};
    ShellConfig config = build_configuration();
    if (line->serve) return serve(line->serve_options, facilities);
    return run_windowed(config, facilities);
}

}  // namespace tsl
