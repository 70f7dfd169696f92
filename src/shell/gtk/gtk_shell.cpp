#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/simhost/host.h"
#include "shell/bridge_scripts.h"
#include "shell/browser_window.h"
#include "shell/call_runner.h"
#include "shell/event_hub.h"
#include "shell/gtk/main_loop_probe.h"

// WebKitJavascriptResult is the type the 4.1 API's script-message-received signal still hands over.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kelvo::shell::gtk {

namespace {

// The page's text handed to __kelvoDeliver as a JavaScript string literal. ensure_ascii escapes every
// non-ASCII character, so the literal can hold nothing but the data that JSON.parse then reads.
std::string DeliverScript(const std::string& messageJson) {
    nlohmann::json literal = messageJson;
    return "window.__kelvoDeliver(" + literal.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

std::string MimeType(std::string_view contentType) {
    return std::string(contentType.substr(0, contentType.find(';')));
}

struct FolderRequest {
    bool done = false;
    Result<std::string> result = std::string();
};

class GtkShell final : public Host {
public:
    GtkShell(Application& app, const RunOptions& options) : app_(app), options_(options) {}

    Error Run();

    void Emit(std::string_view event, const PageJson& payload) override { events_.Publish(event, payload); }

    void Quit() override {
        quitRequested_ = true;
        postToMain([] {
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    void UnminimiseWindow() override {
        postToMain([this] {
            if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
        });
    }

    void ShowWindow() override {
        postToMain([this] {
            if (window_) gtk_window_present(GTK_WINDOW(window_));
        });
    }

    Result<std::string> SelectFolder(std::string_view title, std::string_view startFolder) override;

private:
    Error buildWindow();
    void teardown();

    // Runs task on the GTK thread, after every task posted before it. False once the window is gone.
    bool postToMain(std::function<void()> task);
    static gboolean drainMain(gpointer self);

    void flushEvents();
    void deliver(const std::string& messageJson);
    void evaluate(const std::string& script);
    void addPageScript(WebKitUserContentManager* content);
    void onScriptMessage(const std::string& text);
    void startCall(uint64_t id, const std::string& method, nlohmann::json args);
    void openFolderDialog(const std::shared_ptr<FolderRequest>& request, const std::string& title,
                          const std::string& startFolder);
    void finishFolderRequest(const std::shared_ptr<FolderRequest>& request, Result<std::string> result);
    void serveScheme(WebKitURISchemeRequest* request);

    Application& app_;
    const RunOptions& options_;
    EventHub events_;
    CallRunner calls_;
    std::map<std::string, BoundMethod, std::less<>> bindings_;
    std::atomic<bool> quitRequested_{false};

    // GTK thread only.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* webContext_ = nullptr;
    WebKitWebsiteDataManager* dataManager_ = nullptr;
    std::shared_ptr<EventHub::Subscription> subscription_;
    // Bumped at every page load, so that replies to a page that is gone are dropped.
    uint64_t pageGeneration_ = 0;
    // Null unless the environment asks for main-loop timings; every note is behind this check.
    std::unique_ptr<MainLoopProbe> probe_;

    std::mutex queueMu_;
    std::deque<std::function<void()>> queue_;
    guint drainSource_ = 0;
    bool queueClosed_ = false;

    std::mutex folderMu_;
    std::condition_variable folderCv_;
    bool folderClosing_ = false;
};

bool GtkShell::postToMain(std::function<void()> task) {
    std::lock_guard lock(queueMu_);
    if (queueClosed_) return false;
    queue_.push_back(std::move(task));
    if (drainSource_ == 0) drainSource_ = g_idle_add(&GtkShell::drainMain, this);
    return true;
}

gboolean GtkShell::drainMain(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(self->queueMu_);
            if (self->queue_.empty()) {
                self->drainSource_ = 0;
                return G_SOURCE_REMOVE;
            }
            task = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        task();
    }
}

void GtkShell::deliver(const std::string& messageJson) {
    if (!view_) return;
    evaluate(DeliverScript(messageJson));
}

void GtkShell::evaluate(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkShell::flushEvents() {
    if (!subscription_) return;
    for (const EventMessage& event : subscription_->Take()) {
        if (probe_) probe_->Note(fmt::format("event {} ({} bytes)", event.name, event.json.size()));
        deliver(fmt::format(R"({{"kind":"event","name":{},"payload":{}}})", ToJsonText(event.name), event.json));
    }
}

void GtkShell::onScriptMessage(const std::string& text) {
    // Only our own page may reach the application.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri || !std::string_view(uri).starts_with(kOrigin)) return;
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    std::string kind = message.value("kind", "");
    if (probe_) {
        auto named = message.find("method");
        probe_->Note(fmt::format("page message {} {}", kind,
                                 named != message.end() && named->is_string() ? named->get<std::string>() : ""));
    }
    if (kind == "subscribe") {
        ++pageGeneration_;
        if (subscription_) subscription_->Close();
        subscription_ = events_.Subscribe([this] { postToMain([this] { flushEvents(); }); });
        return;
    }
    if (kind != "call") return;
    auto id = message.find("id");
    auto method = message.find("method");
    if (id == message.end() || !id->is_number_unsigned() || method == message.end() || !method->is_string()) return;
    auto args = message.find("args");
    startCall(id->get<uint64_t>(), method->get<std::string>(),
              args != message.end() ? *args : nlohmann::json::array());
}

void GtkShell::startCall(uint64_t id, const std::string& method, nlohmann::json args) {
    uint64_t generation = pageGeneration_;
    auto reply = [this, id, generation, method](PageJson outcome) {
        if (generation != pageGeneration_) return;
        outcome["kind"] = "reply";
        outcome["id"] = id;
        std::string text = ToJsonText(outcome);
        if (probe_) probe_->Note(fmt::format("reply to {} ({} bytes)", method, text.size()));
        deliver(text);
    };
    auto binding = bindings_.find(method);
    if (binding == bindings_.end()) return reply({{"error", fmt::format("unknown method {}", method)}});
    if (!args.is_array()) return reply({{"error", "the arguments must be a JSON array"}});
    const BoundMethod* bound = &binding->second;
    bool started = calls_.Start([this, bound, args = std::move(args), id, generation, method] {
        PageJson outcome = InvokeBound(*bound, args);
        outcome["kind"] = "reply";
        outcome["id"] = id;
        // Serialised and escaped here on the worker: however large the result, the window's thread only
        // hands the finished script to the page.
        auto script = std::make_shared<const std::string>(DeliverScript(ToJsonText(outcome)));
        postToMain([this, generation, method, script] {
            if (generation != pageGeneration_) return;
            if (probe_) probe_->Note(fmt::format("reply to {} ({} bytes)", method, script->size()));
            evaluate(*script);
        });
    });
    if (!started) reply({{"error", "the application is not accepting calls"}});
}

Result<std::string> GtkShell::SelectFolder(std::string_view title, std::string_view startFolder) {
    auto request = std::make_shared<FolderRequest>();
    bool posted = postToMain([this, request, title = std::string(title), start = std::string(startFolder)] {
        openFolderDialog(request, title, start);
    });
    std::unique_lock lock(folderMu_);
    if (posted) folderCv_.wait(lock, [&] { return request->done || folderClosing_; });
    if (!request->done) return Fail(errors::New("the window was closed before a folder was chosen"));
    return request->result;
}

void GtkShell::finishFolderRequest(const std::shared_ptr<FolderRequest>& request, Result<std::string> result) {
    {
        std::lock_guard lock(folderMu_);
        request->result = std::move(result);
        request->done = true;
    }
    folderCv_.notify_all();
}

// The dialog answers through its response signal rather than a nested main loop, so the window keeps
// painting and delivering events while it is open.
void GtkShell::openFolderDialog(const std::shared_ptr<FolderRequest>& request, const std::string& title,
                                const std::string& startFolder) {
    if (!window_) return finishFolderRequest(request, Fail(errors::New("the window is closed")));
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? "Select folder" : title.c_str(),
                                                    GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    if (!startFolder.empty()) {
        // The start folder is a Windows path; a folder that does not exist yet starts at its nearest parent.
        if (Result<std::filesystem::path> mapped = platform::simhost::MapPath(startFolder)) {
            std::filesystem::path folder = *mapped;
            std::error_code ec;
            while (!folder.empty() && !std::filesystem::is_directory(folder, ec) && folder.has_parent_path() &&
                   folder.parent_path() != folder)
                folder = folder.parent_path();
            if (std::filesystem::is_directory(folder, ec))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
        }
    }
    struct Pending {
        GtkShell* shell;
        std::shared_ptr<FolderRequest> request;
    };
    auto* pending = new Pending{this, request};
    g_object_set_data_full(G_OBJECT(dialog), "kelvo-request", pending,
                           [](gpointer data) { delete static_cast<Pending*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         auto* pending = static_cast<Pending*>(data);
                         Result<std::string> result = std::string();
                         if (response == GTK_RESPONSE_ACCEPT) {
                             gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                             if (chosen) {
                                 // Only folders of the simulated computer have a Windows path.
                                 Result<std::string> windowsPath = platform::simhost::UnmapPath(chosen);
                                 if (windowsPath)
                                     result = *windowsPath;
                                 else
                                     result = Fail(errors::Errorf("the chosen folder {} is not on a drive of this computer", chosen));
                                 g_free(chosen);
                             }
                         }
                         pending->shell->finishFolderRequest(pending->request, std::move(result));
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

void GtkShell::serveScheme(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    std::string_view contentType;
    std::string_view bytes;
    bool found = false;
    if (probe_) probe_->Note(fmt::format("serve {}", path));
    if (uri && std::string_view(uri).starts_with(kOrigin)) {
        if (path == "/" + std::string(kBridgeFileName)) {
            contentType = "text/javascript";
            bytes = GtkBridgeScript();
            found = true;
        } else if (options_.assets) {
            std::string_view key = path.empty() || path == "/" ? std::string_view("index.html") : path.substr(1);
            auto asset = options_.assets->find(key);
            if (asset != options_.assets->end()) {
                contentType = asset->second.contentType;
                bytes = asset->second.bytes;
                found = true;
            }
        }
    }
    if (!found) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live in the executable for the whole run: the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    std::string mime = MimeType(contentType);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mime.c_str());
    g_object_unref(stream);
}

// A script of the benchmark's, added to our own page after the page's scripts, that drives the window
// through an onboarding the way a member's clicks would. Builds for the dev stack only.
void GtkShell::addPageScript(WebKitUserContentManager* content) {
#ifdef KELVO_SHELL_TEST_SWITCHES
    std::string file = ProcessEnv("KELVO_SHELL_PAGE_SCRIPT");
    if (file.empty()) return;
    std::ifstream in(file, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return;
    const gchar* const ownPage[] = {"kelvo://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, ownPage, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
#else
    (void)content;
#endif
}

Error GtkShell::buildWindow() {
    if (options_.profileFolder.empty()) {
        dataManager_ = webkit_website_data_manager_new_ephemeral();
    } else {
        // The folder the clean-up process deletes is this one: the application's Windows path, mapped.
        std::string folder = TRY(PrepareProfileFolder(options_.profileFolder));
        std::string cache = (std::filesystem::path(folder) / "Cache").string();
        dataManager_ = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr);
    }
    webContext_ = webkit_web_context_new_with_website_data_manager(dataManager_);
    webkit_web_context_register_uri_scheme(
        webContext_, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serveScheme(request); },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(webContext_), kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::kelvo",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!jsc_value_is_string(value)) return;
                         gchar* text = jsc_value_to_string(value);
                         static_cast<GtkShell*>(self)->onScriptMessage(text ? text : "");
                         g_free(text);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
    addPageScript(content);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    const Colour& colour = options_.window.background;
    GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    // The page is ours and nothing else: other addresses are not followed inside the window.
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target &&
                             std::string_view(target).starts_with(kOrigin)) {
                             webkit_policy_decision_use(decision);
                         } else {
                             webkit_policy_decision_ignore(decision);
                         }
                         return TRUE;
                     }),
                     nullptr);

    if (options_.window.darkTheme)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.window.width, options_.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), options_.window.resizable);
    if (options_.window.minWidth > 0 || options_.window.minHeight > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.window.minWidth;
        hints.min_height = options_.window.minHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", colour.red, colour.green,
                                   colour.blue, colour.alpha / 255.0);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->window_ = nullptr;
                         shell->view_ = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    std::string start = std::string(kOrigin) + "index.html";
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    return {};
}

void GtkShell::teardown() {
    {
        std::lock_guard lock(folderMu_);
        folderClosing_ = true;
    }
    folderCv_.notify_all();
    calls_.Close();
    {
        std::lock_guard lock(queueMu_);
        queueClosed_ = true;
        queue_.clear();
        if (drainSource_ != 0) g_source_remove(drainSource_);
        drainSource_ = 0;
    }
    if (subscription_) subscription_->Close();
    subscription_.reset();
    if (window_) gtk_widget_destroy(window_);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (webContext_) g_object_unref(webContext_);
    if (dataManager_) g_object_unref(dataManager_);
    webContext_ = nullptr;
    dataManager_ = nullptr;
}

Error GtkShell::Run() {
    if (!gtk_init_check(nullptr, nullptr)) return errors::New("unable to open the display for the window");
    auto [shellContext, cancelShell] = WithCancel(Context::Background());
    app_.Startup(shellContext, *this);
    bindings_ = app_.Bindings();
    if (std::string probePath = MainLoopProbe::ReportPathFromEnvironment(); !probePath.empty())
        probe_ = std::make_unique<MainLoopProbe>(probePath);
    Error err = buildWindow();
    if (!err && !quitRequested_) {
        if (probe_) probe_->Attach(g_main_context_default());
        gtk_main();
        // What follows (shut-down, joining the calls) happens after the member or the application
        // ended the run: not a stall of a window in use.
        if (probe_) probe_->Detach();
    }
    app_.Shutdown(shellContext);
    cancelShell();
    teardown();
    if (probe_) {
        if (Error written = probe_->Write()) std::fprintf(stderr, "%s\n", written.Message().c_str());
    }
    return err;
}

}  // namespace

Error Run(Application& app, const RunOptions& options) {
    GtkShell shell(app, options);
    return shell.Run();
}

}  // namespace kelvo::shell::gtk
