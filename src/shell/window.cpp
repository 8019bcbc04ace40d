/*
 * Runs the program as a GTK window around one WebKit view, with g_window as the state that the
 * callbacks share. run_window opens the display, creates window and view, runs the setup hook to
 * get the dispatcher, then loads the page and stays in the GTK main loop. The page's files come
 * from the embedded assets over the tessellary scheme. A call from the page arrives as a script
 * message, goes to the dispatcher or the folder chooser, and is answered through a ReplyResponder
 * on the main thread. Events go the other way: the sink hands them to the main loop, which raises
 * them in the page as a DOM event.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/commands.hpp"
#include "base/crash_log.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/folder_chooser.hpp"
#include "shell/web_view_menu.hpp"
#include "shell/window_icon.hpp"

namespace tsl {

namespace {

constexpr char kScheme[] = "tessellary";
constexpr char kPageOrigin[] = "tessellary://app";
constexpr char kPageUrl[] = "tessellary://app/index.html";

// The variable is read once, at the first call. Unset, empty and "0" mean off; any other value,
// even "false", means on.
bool tracing() {
    static const bool on = [] {
        const char* v = std::getenv("TESSELLARY_SHELL_TRACE");
        return v && *v && std::string_view(v) != "0";
    }();
    return on;
}

// The caller's argument expressions are evaluated even when tracing is off; only the formatting is
// skipped.
template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
    if (!tracing()) return;
    std::fprintf(stderr, "tessellary-shell: %s\n", fmt::format(format, std::forward<Args>(args)...).c_str());
    std::fflush(stderr);
}

// create() fills window and view, show_and_load() the dispatcher, and on_load_changed sets loaded.
// There is no lock, so other threads must go through the main loop instead of reading these
// fields.
struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Dispatcher* dispatcher = nullptr;
    bool loaded = false;
};
Window g_window;

// ---- assets over the custom scheme

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An empty or null path is looked up as "/".
    std::string_view p = path && *path ? path : "/";
    const EmbeddedAsset* asset = find_asset(p);
    // An unknown asset and one that cannot be decoded end the same way, as not found.
    auto bytes = asset ? decode_asset(*asset) : std::nullopt;
    trace("asset {} {}", p, bytes ? 200 : 404);
    if (!bytes) return finish_not_found(request);

    // g_bytes_new copies the data, so WebKit can go on reading the stream after `bytes` is gone.
    // The stream and the response hold their own references; the unrefs at the end drop only ours.
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    if (is_html(*asset)) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string policy = content_security_policy(*asset, kPageOrigin);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        // The response takes the headers over, so they are not released here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// ---- calls from the page

// One call's reply, answered on the main thread.
class ReplyResponder final : public Responder {
public:
    // Which member of the reply {ok} | {error} | {refusal} an answer fills.
    enum class Kind { Ok, Error, Refusal };

    // Takes its own references to the reply and the context, so the answer may come long after the
    // message handler returned. deliver_now gives both back.
    ReplyResponder(std::string command, WebKitScriptMessageReply* reply, JSCContext* context)
        : command_(std::move(command)), reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ReplyResponder() override {
        // Never answered (cannot happen for a dispatched call): let the page's promise settle.
        if (reply_) deliver_now(Kind::Refusal, "The call was dropped.");
    }
    // These three may be called from a worker thread: they touch no WebKit object themselves but
    // pass the answer to post().
    void resolve(std::string json) override { post(Kind::Ok, std::move(json)); }
    void reject_error(std::string json) override { post(Kind::Error, std::move(json)); }
    void reject_text(std::string text) override { post(Kind::Refusal, std::move(text)); }

    // Answers on the calling thread, which must be the main thread. A JSON answer's text is read
    // as it is into the page's value (no envelope text is built around it); a refusal is a string.
    void deliver_now(Kind kind, const std::string& answer) {
        // The first answer wins: reply_ is cleared below, so a second answer, or the destructor
        // after an answer, does nothing.
        if (!reply_) return;
        // Ok with the text [1,2] reaches the page as {ok: [1,2]}; a refusal with the same text
        // would arrive as the string "[1,2]".
        JSCValue* value = kind == Kind::Refusal ? new_string(answer) : jsc_value_new_from_json(context_, answer.c_str());
        // Text that does not parse as JSON gives no value; null stands in, so the page still
        // receives an envelope with the expected member.
        if (!value) value = jsc_value_new_null(context_);
        JSCValue* envelope = jsc_value_new_object(context_, nullptr, nullptr);
        jsc_value_object_set_property(envelope, member(kind), value);
        webkit_script_message_reply_return_value(reply_, envelope);
        g_object_unref(envelope);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
        g_object_unref(context_);
        context_ = nullptr;
    }

private:
    // Built from bytes with a length, so a NUL inside the text does not cut it short.
    JSCValue* new_string(const std::string& text) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
        g_bytes_unref(bytes);
        return value;
    }
    static const char* member(Kind kind) {
        switch (kind) {
            case Kind::Ok: return "ok";
            case Kind::Error: return "error";
            case Kind::Refusal: break;
        }
        return "refusal";
    }
    // Holds a strong reference, so the responder lives until its answer is delivered even if the
    // caller has let go of it.
    struct Pending {
        std::shared_ptr<ReplyResponder> self;
        Kind kind;
        std::string answer;
    };
    void post(Kind kind, std::string answer) {
        trace("ipc {} {}", command_, member(kind));
        // lock() needs the self_ that make_responder sets; without it the callback would call
        // through a null pointer. It also yields null during destruction, so the destructor calls
        // deliver_now directly.
        auto* pending = new Pending{self_.lock(), kind, std::move(answer)};
        // On a thread that already owns the main context, as within a GTK callback, the answer is
        // delivered before this call returns; from a worker it is queued. The last argument frees
        // the record after the callback.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                p->self->deliver_now(p->kind, p->answer);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    }

public:
    // Weak, as a shared_ptr to itself would keep the responder alive forever.
    std::weak_ptr<ReplyResponder> self_;

private:
    std::string command_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// The only correct way to make a responder, as post() depends on self_. The context is that of the
// page's message, so the answer is built where the page can use it.
std::shared_ptr<ReplyResponder> make_responder(std::string command, WebKitScriptMessageReply* reply, JSCValue* value) {
    auto responder = std::make_shared<ReplyResponder>(std::move(command), reply, jsc_value_get_context(value));
    responder->self_ = responder;
    return responder;
}

// The chosen folder as the page receives it (a path), or null when the chooser was cancelled.
std::string chooser_reply(GtkFileChooser* chooser, gint response) {
    // Stays null for every response but accept, and also when the accepted choice has no local
    // file name.
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            answer = chooser_answer(file).string();
            g_free(file);
        }
    }
    // File names are bytes and need not be UTF-8. With `replace`, invalid bytes become U+FFFD,
    // where the default handler would throw inside a GTK callback.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The folder chooser, in folder mode and opened on a folder (never on "Recent", where a typed path
// cannot be chosen).
void open_folder_dialog(const nlohmann::json& args, std::shared_ptr<ReplyResponder> responder) {
    std::string title = "Open";
    // Each test protects the next: operator[] on a const JSON object must not be used with a
    // missing key. Any mismatch leaves the title "Open".
    if (args.contains("options") && args["options"].is_object() && args["options"].contains("title") &&
        args["options"]["title"].is_string())
        title = args["options"]["title"].get<std::string>();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(g_window.window),
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    const auto start = chooser_start_folder(*g_window.dispatcher->context().state);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    // The signal carries only a plain pointer, so the shared_ptr moves to the heap. The closure's
    // destroy function deletes it, which keeps the responder alive while the dialog is open.
    auto* keep = new std::shared_ptr<ReplyResponder>(std::move(responder));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto& r = *static_cast<std::shared_ptr<ReplyResponder>*>(data);
            r->deliver_now(ReplyResponder::Kind::Ok, chooser_reply(GTK_FILE_CHOOSER(d), response));
            // Drops the reference from gtk_file_chooser_native_new. That ends the dialog and with
            // it the closure that owns `r`, so nothing may use `r` after this.
            g_object_unref(d);
        }),
        keep, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ReplyResponder>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Returns at once; the page's promise stays pending until the "response" handler answers.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A string member of the page's message, empty when it is missing or not a string.
std::string property_text(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return {};
    // A missing member comes back as the value undefined, not as a null pointer, so the string
    // test below covers that case too.
    JSCValue* member = jsc_value_object_get_property(message, name);
    std::string text;
    if (jsc_value_is_string(member)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(member);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data) text.assign(data, size);
        g_bytes_unref(bytes);
    }
    g_object_unref(member);
    return text;
}

// TRUE tells WebKit that the message is handled and that the reply was given or will follow; every
// path here returns it.
gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    // Only our own page may call: the view never leaves the tessellary:// origin.
    const char* uri = webkit_web_view_get_uri(g_window.view);
    if (!uri || !std::string_view(uri).starts_with(std::string(kPageOrigin) + "/")) {
        webkit_script_message_reply_return_error_message(reply, "Calls are only accepted from the program's own page.");
        return TRUE;
    }
    // The message is {command, args}: the name, and the argument object as the JSON text the
    // bridge wrote, read by the same reader as the loopback transport's bodies.
    std::string command = property_text(value, "command");
    std::string args_text = property_text(value, "args");
    auto responder = make_responder(command, reply, value);
    auto args = read_call_arguments(command, args_text);
    if (!args) {
        responder->reject_text(std::move(args.error().text));
        return TRUE;
    }

    // Names with this prefix never reach the dispatcher; opening the folder chooser is the only
    // one served.
    if (command.starts_with("plugin:")) {
        if (command == "plugin:dialog|open") {
            open_folder_dialog(*args, std::move(responder));
        } else {
            responder->reject_text(fmt::format("Command {} not allowed", command));
        }
        return TRUE;
    }
    // The responder is not moved here, unlike for the dialog, because it is still needed to refuse
    // the call when the handler returns false.
    if (!g_window.dispatcher->invoke_handler(command, *args, responder)) responder->reject_text(command_not_found_text(command));
    return TRUE;
}

// ---- navigation, zoom, window

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves other decisions, such as those about a response, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool own = uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
    // Only a navigation within the page's own origin goes ahead. A new window is refused even for
    // an own address, and so is a link to any other site.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The key's letter in the keyboard's first layout, so that Ctrl+Q is found in any layout.
guint shortcut_letter(const GdkEventKey* event) {
    const guint key = gdk_keyval_to_lower(event->keyval);
    // Key values below 0x80 are ASCII and are taken as typed, so a Latin layout that moves Q keeps
    // its own Q. On a Russian layout the same key gives a Cyrillic value above 0x80, and the
    // lookup below finds the q of the first layout.
    if (key < 0x80) return key;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    guint first_layout = 0;
    // Looks the physical key up with no modifiers in layout 0. If that fails, the typed key is
    // returned and matches no shortcut.
    if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), 0, &first_layout,
                                             nullptr, nullptr, nullptr))
        return key;
    return gdk_keyval_to_lower(first_layout);
}

// Ctrl+Q (quit) and Ctrl+W (close the window, which quits): both close the window as its close
// button does.
bool is_close_shortcut(const GdkEventKey* event) {
    // The mask drops Caps Lock and Num Lock, so they do not block the shortcut. The comparison is
    // for equality, so Ctrl+Shift+Q does not close the window.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
    const guint letter = shortcut_letter(event);
    return letter == GDK_KEY_q || letter == GDK_KEY_w;
}

// TRUE consumes the key; FALSE lets it travel on to the page.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (is_close_shortcut(event)) {
        // Turns the letter into upper case for the trace: w is 22 places after a, and 'A' + 22 is
        // 'W'.
        trace("closing on Ctrl+{}", char(shortcut_letter(event) - GDK_KEY_a + 'A'));
        // Takes the close button's path: the window is destroyed, "destroy" calls gtk_main_quit,
        // and gtk_main returns in run_window.
        gtk_window_close(GTK_WINDOW(window));
        return TRUE;
    }
    // Other modifiers are let through here, as many layouts need Shift to type a plus.
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    double zoom = webkit_web_view_get_zoom_level(g_window.view);
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        // Steps multiply, so 1.0 goes to 1.1 and then 1.21. The result is held between 0.3 and
        // 5.0: from 4.8 a step would give 5.28 and stops at 5.0.
        case GDK_KEY_KP_Add: zoom = std::min(zoom * 1.1, 5.0); break;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract: zoom = std::max(zoom / 1.1, 0.3); break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0: zoom = 1.0; break;
        default: return FALSE;
    }
    webkit_web_view_set_zoom_level(g_window.view, zoom);
    return TRUE;
}

// WebKit also reports a failed load as finished, so `loaded` says that loading ended, not that it
// succeeded. It is never set back.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_window.loaded = true;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(g_window.window), &w, &h);
    trace("loaded {} in a window of {}x{}", webkit_web_view_get_uri(view), w, h);
}

WebKitWebView* create_web_view() {
    WebKitWebContext* context = webkit_web_context_new();
    // Must be set before the context starts its first web process.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Makes the page count as a secure origin, which some web APIs require; the next line lets
    // CORS requests use the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string bridge = window_bridge_script();
    // Injected before the page's own scripts run, so the bridge is there for their first call, and
    // in the top frame only.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no early message is missed. The detail
    // after "::" must equal the name registered below.
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);

    // Both properties can be set only at construction. The view takes its own references, so ours
    // are dropped next; the view itself starts floating and is owned once create() adds it to the
    // window.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (tracing()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    limit_context_menu(view);
    return view;
}

}  // namespace

namespace window {

bool open_display() {
    // Before the display opens: it names the windows' class (WM_CLASS) that desktops match.
    g_set_prgname(kPackageName);
    g_set_application_name(kProductName);
    return gtk_init_check(nullptr, nullptr);
}

// Needs an open display. Nothing is shown or loaded yet, so the setup hook can still run before
// the page makes calls.
void create(const ShellConfig& config) {
    g_window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(g_window.window);
    gtk_window_set_title(w, config.product_name.c_str());
    gtk_window_set_role(w, config.window_label.c_str());
    gtk_window_set_default_size(w, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // A missing icon is only traced; the window works without it.
    if (!install_window_icon(w)) trace("the window icon could not be drawn");
    g_signal_connect(g_window.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(g_window.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_window.view = create_web_view();
    gtk_container_add(GTK_CONTAINER(g_window.window), GTK_WIDGET(g_window.view));
}

// The dispatcher is stored before the load starts, because the message handlers use it without a
// null check. It is borrowed and must outlive the main loop.
void show_and_load(Dispatcher* dispatcher) {
    g_window.dispatcher = dispatcher;
    gtk_widget_show_all(g_window.window);
    webkit_web_view_load_uri(g_window.view, kPageUrl);
    trace("window shown");
}

namespace {
// Iterates the main loop until `done` or the deadline.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Does not block, so the deadline is noticed even when no event arrives; the short sleep
        // keeps an idle wait from using a full core.
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}
}  // namespace

bool wait_until_loaded(std::chrono::milliseconds timeout) {
    return iterate_until([] { return g_window.loaded; }, timeout);
}

// The text is a function body and needs its own `return`: "return 1 + 1;" gives "2". A thrown
// value comes back as {"thrown": ...}, where an Error object shows as {}. The result is empty on
// timeout, when the script cannot run, and when the body returns undefined, which has no JSON
// text.
std::optional<std::string> run_in_page(const std::string& async_body, std::chrono::milliseconds timeout) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> json;
    };
    auto outcome = std::make_shared<Outcome>();
    std::string body = "try { return JSON.stringify(await (async () => {" + async_body +
                       "})()); } catch (e) { return JSON.stringify({thrown: e}); }";
    // The callback may come after the timeout, when this function has returned. Its own reference
    // keeps the outcome alive for that late write.
    auto* keep = new std::shared_ptr<Outcome>(outcome);
    webkit_web_view_call_async_javascript_function(
        g_window.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the heap pointer back, so it is freed on every way out of the callback.
            std::unique_ptr<std::shared_ptr<Outcome>> o(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                (*o)->json = text;
                g_free(text);
            }
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            (*o)->done = true;
        },
        keep);
    if (!iterate_until([&] { return outcome->done; }, timeout)) return std::nullopt;
    return outcome->json;
}

namespace {
// Usable from any thread: it copies the name and turns the payload into text before the main loop
// takes over, so the caller's objects need not live on.
class MainLoopEvents final : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        struct Pending {
            std::string event;
            std::string payload;
        };
        auto* pending = new Pending{std::string(event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                // An event that arrives before create() has made the view is dropped.
                if (g_window.view) window::emit(p->event, p->payload);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    }
};
}  // namespace

std::shared_ptr<EventSink> event_sink() { return std::make_shared<MainLoopEvents>(); }

// Main thread only. The name is encoded as a JSON string, but the payload goes into the script as
// it is and must be valid JSON. Event "done" with {"n":1} gives detail: {event: "done", payload:
// {"n":1}}.
void emit(std::string_view event, const std::string& payload_json) {
    std::string script = fmt::format("window.dispatchEvent(new CustomEvent('{}', {{detail: {{event: {}, payload: {}}}}}));",
                                     kWindowEventName, nlohmann::json(std::string(event)).dump(), payload_json);
    webkit_web_view_evaluate_javascript(g_window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace window

// Blocks until the window is closed and then returns 0; 101 means that no display could be opened,
// in which case the setup hook has not run.
int run_window(const ShellConfig& config, const WindowSetup& setup) {
    if (!window::open_display()) {
        std::fprintf(stderr, "error while running the application: the display cannot be opened\n");
        return 101;
    }
    window::create(config);
    // The setup hook, after the window exists and before the page can call anything.
    auto dispatcher = setup();
    // The next line reads the dispatcher, so a failed setup must not get past this point.
    if (!dispatcher) fatal_stop(fmt::format("Failed to setup app: {}", format_app_error(dispatcher.error())));
    window::show_and_load(*dispatcher);
    gtk_main();
    return 0;
}

}  // namespace tsl
