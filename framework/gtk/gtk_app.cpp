/*
 * Builds the GTK application and runs it from start-up to exit code. `build_app` creates the
 * object and calls `init`, which prepares the application, the media server and the web context;
 * the returned runner then enters the main loop. There the command-line signal leads to the setup
 * hook on the first start, or to the second-instance hook when another copy hands over its
 * arguments. `exit` ends the loop, after which `run` destroys the windows and reports a setup
 * error or the exit code.
 */
#include "framework/gtk/gtk_app.hpp"

#include <cstdio>

#include "framework/gtk/gtk_app_impl.hpp"
#include "framework/gtk/page_rendering.hpp"

namespace tarnix::framework::gtk {

namespace {

constexpr const char* kIpcScheme = "ipc";

}  // namespace

// ---------------------------------------------------------------------------
// Building and running

std::expected<void, Error> GtkAppImpl::init() {
  // Before any thread or web process starts: they read the environment.
  choose_page_rendering();
  // With this flag GApplication emits "command-line" instead of "activate" and passes a second
  // copy's arguments to the first.
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!builder_.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  const std::string& id = context().identifier;
  // Checked here so that a bad identifier comes back as an Error, as GTK accepts only valid ids.
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected(Error{"invalid application id \"" + id + "\""});
  gapp_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gapp_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                     return static_cast<GtkAppImpl*>(self)->on_command_line(cl);
                   }),
                   this);
  if (builder_.single_instance) {
    // Registered ahead of g_application_run, so that a failure can still be answered with the
    // fallback below. Flags can be changed only while the application is unregistered, which is
    // the case after a failure.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
      // No session bus: run as an independent copy rather than not at all.
      std::fprintf(stderr, "single instance unavailable: %s\n", error ? error->message : "unknown error");
      g_clear_error(&error);
      g_application_set_flags(G_APPLICATION(gapp_),
                              static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    }
  }

  csp_ = context().csp;
  if (builder_.media_handler) {
    auto server = MediaServer::start(builder_.media_handler, context().app_origin());
    if (!server) return std::unexpected(server.error());
    media_server_ = std::move(*server);
    // The origin is asked of the running server, so the policy can be completed only after the
    // start.
    csp_ = add_media_source(csp_, media_server_->origin());
  }

  // One private (ephemeral) context for every window: nothing the pages
  // store outlives the run.
  web_context_ = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string& asset = context().asset_scheme;
  // A secure scheme is not treated as mixed content, and a CORS-enabled one can be fetched by
  // pages of another origin; the ipc and custom schemes need the same two calls.
  webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  webkit_web_context_register_uri_scheme(
      web_context_, asset.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkAppImpl*>(self)->on_asset_request(request);
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, kIpcScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkAppImpl*>(self)->on_ipc_request(request);
      },
      this, nullptr);
  for (const auto& [scheme, handler] : builder_.schemes) {
    // The two built-in schemes already have their handlers, so a custom one of the same name fails
    // the start.
    if (scheme == asset || scheme == kIpcScheme)
      return std::unexpected(Error{"scheme \"" + scheme + "\" is taken"});
    // WebKit keeps the raw pointer and, with no destroy function given, does not free it.
    // `scheme_bindings_` owns the binding; as it sits on the heap, its address stays put when the
    // vector grows.
    auto binding = std::make_unique<SchemeBinding>(SchemeBinding{this, scheme});
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        web_context_, scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
          auto* b = static_cast<SchemeBinding*>(data);
          b->app->on_custom_request(b->scheme, request);
        },
        binding.get(), nullptr);
    scheme_bindings_.push_back(std::move(binding));
  }
  return {};
}

std::expected<int, Error> GtkAppImpl::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  std::vector<char*> argv;
  // The pointers lead into `args_`, which must stay unchanged while the loop runs. The closing
  // null is not part of the count passed on.
  for (auto& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(args_.size()), argv.data());
  // Tear the windows down while the objects they call back into still exist.
  for (auto& [label, rec] : windows_) {
    // The handlers go first, so that destroying a window does not call back with its record during
    // this walk over `windows_`.
    g_signal_handlers_disconnect_by_data(rec->window, rec.get());
    g_signal_handlers_disconnect_by_data(rec->view, rec.get());
    gtk_widget_destroy(rec->window);
  }
  windows_.clear();
  {
    // `has_window` and `window_labels` read the set under this lock.
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  // A setup error takes precedence over any exit code and is reported without an Exit event.
  if (setup_error_) return std::unexpected(*setup_error_);
  // A code given to `exit` wins over the status of the main loop.
  int code = exit_code_.value_or(status);
  // `started_` stays false in a copy that only handed its arguments to a running one, so that copy
  // sends no Exit event.
  if (on_run_event_ && started_) {
    RunEvent ending{RunEventKind::Exit, code};
    on_run_event_(shared_from_this(), ending);
  }
  return code;
}

int GtkAppImpl::on_command_line(GApplicationCommandLine* command_line) {
  if (!g_application_command_line_get_is_remote(command_line)) {
    // Setup runs once, even if a local command line should come again.
    if (!started_) {
      started_ = true;
      run_setup();
    }
    return 0;
  }
  // Another copy was started: it hands over its arguments and ends.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The strings are copied before g_strfreev releases the array, which belongs to the caller.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (builder_.on_second_instance)
    builder_.on_second_instance(shared_from_this(), std::move(args), cwd ? cwd : "");
  return 0;
}

void GtkAppImpl::run_setup() {
  // The hold keeps the application from ending while setup runs. After the release something else,
  // such as a window of the application, has to keep the loop alive.
  g_application_hold(G_APPLICATION(gapp_));
  if (builder_.setup) {
    auto result = builder_.setup(shared_from_this());
    if (!result) {
      // Kept for `run` to return, since the signal handler's result is a plain int. The Ready
      // event is skipped on this path.
      setup_error_ = result.error();
      g_application_release(G_APPLICATION(gapp_));
      g_application_quit(G_APPLICATION(gapp_));
      return;
    }
  }
  if (on_run_event_) {
    RunEvent ready{RunEventKind::Ready};
    on_run_event_(shared_from_this(), ready);
  }
  g_application_release(G_APPLICATION(gapp_));
}

void GtkAppImpl::exit(int code) {
  // The posted work holds a share in the app, so the app outlives the call.
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, code] {
    // The first code stands: `exit(3)` followed by `exit(0)` ends with 3. The code is set on the
    // main loop, so it needs no lock.
    if (!self->exit_code_) self->exit_code_ = code;
    g_application_quit(G_APPLICATION(self->gapp_));
  });
}

// ---------------------------------------------------------------------------

namespace {
// Shares ownership of the app, which has to be held by a shared pointer because its hooks receive
// `shared_from_this()`.
class GtkRunner final : public Runner {
 public:
  explicit GtkRunner(std::shared_ptr<GtkAppImpl> app) : app_(std::move(app)) {}
  std::expected<int, Error> run(RunEventHandler on_run_event) override {
    return app_->run(std::move(on_run_event));
  }

 private:
  std::shared_ptr<GtkAppImpl> app_;
};
}  // namespace

std::expected<std::unique_ptr<Runner>, Error> build_app(AppBuilder builder,
                                                        std::shared_ptr<const AppContext> context,
                                                        std::vector<std::string> args) {
  // The first argument is by convention the program's name, so the package name fills an empty
  // list. This has to come before `context` is moved away in the next step.
  if (args.empty()) args.push_back(context->package_name);
  auto app = std::make_shared<GtkAppImpl>(std::move(builder), std::move(context), std::move(args));
  auto ready = app->init();
  // On failure the app goes with its last pointer here, and its destructor releases whatever GTK
  // and WebKit objects `init` had made.
  if (!ready) return std::unexpected(ready.error());
  return std::make_unique<GtkRunner>(std::move(app));
}

}  // namespace tarnix::framework::gtk
