#include "platform/gtk/run.hpp"

#include <curl/curl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/stt_sources.hpp"
#include "platform/allocator.hpp"
#include "platform/process_limits.hpp"
#include "platform/gtk/app_context.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/gtk/single_instance.hpp"
#include "shell/app.hpp"
#include "shell/close.hpp"
#include "shell/startup.hpp"

namespace brivane {

namespace {

[[noreturn]] void fatal(const std::string& message) { exit_fatally(message); }

// Deep-link handling: picks out a link of the program's scheme among a launch's arguments. No part
// of the program acts on a link; the running instance only comes to the front.
std::optional<std::string> deep_link(const std::vector<std::string>& args, const std::string& scheme) {
  for (const auto& a : args)
    if (a.rfind(scheme + ":", 0) == 0) return a;
  return std::nullopt;
}

// A later launch handed over its arguments: show window "main" and give it the focus.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/,
                        const AppContext& context) {
  (void)deep_link(args, context.link_scheme);
  app.desktop().show_main_window();
}

struct ContextJob {
  std::optional<AppContext> context;
  std::string error;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context.emplace(build_app_context());
  } catch (const std::exception& e) {
    job->error = e.what();
    std::fprintf(stderr, "the application context could not be built: %s\n", e.what());
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during creation");
  return std::move(*job.context);
}

}  // namespace

void run(int argc, char** argv) {
  platform::tune_allocator();
  platform::raise_descriptor_limit();
  // 1. A write to a closed pipe or socket is an error to handle, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The HTTP client's global set-up, once, before any thread starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<std::string> args(argv, argv + argc);

  // 2-3. The shell's services: the single-instance guard first, before anything needs the
  // display. A later launch hands over here and ends; this one keeps the lock for its life.
  auto guard = std::make_shared<SingleInstance>("com.orlo.brivane-desktop");
  std::string guard_error;
  if (guard->hand_over_or_acquire(std::vector<std::string>(args.begin() + 1, args.end()), guard_error)) {
    std::fflush(nullptr);
    ::_exit(0);
  }
  if (!guard_error.empty()) fatal("running the application failed: " + guard_error);
  // SIGTERM, SIGINT and SIGHUP end the loop: the program then closes as when its window closes.
  for (int signo : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signo, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_CONTINUE;
    }, nullptr);

  DesktopOptions options;
  options.argv = args;
  std::error_code exe_error;
  options.program_path = std::filesystem::canonical("/proc/self/exe", exe_error).string();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  // End-to-end tests point the speech downloads at their own loopback sources.
  if (options.automation)
    if (auto error = apply_stt_sources_flag(argc, argv); !error.empty()) fatal(error);
  const char* bench = std::getenv("BRIVANE_BENCH");
  options.bench = bench && std::strcmp(bench, "1") == 0;
  options.before_restart = [guard] { guard->release(); };

  static std::unique_ptr<GtkDesktop> desktop;
  desktop = std::make_unique<GtkDesktop>(std::move(options));

  // 4. The managed states, each empty.
  static std::unique_ptr<App> app;
  app = std::make_unique<App>(*desktop);
  desktop->attach(*app);
  register_managed_states(*app);

  // 5-6. The context, built on a thread of its own.
  static std::optional<AppContext> context_slot;
  context_slot.emplace(build_context_on_thread());
  const AppContext& ctx = *context_slot;
  desktop->set_context(ctx);

  // Later launches are served by the loop below.
  if (auto err = guard->listen([&ctx](std::vector<std::string> a, std::string cwd) {
        on_second_instance(*app, a, cwd, ctx);
      });
      !err.empty())
    std::fprintf(stderr, "single instance: %s\n", err.c_str());

  // 7. The loop.
  g_set_prgname("brivane");
  gdk_set_allowed_backends("x11,*");  // global shortcuts and window dragging speak X11
  if (!gtk_init_check(&argc, &argv)) fatal("running the application failed: cannot open the display");
  if (auto err = desktop->start(); !err.empty()) fatal("running the application failed: " + err);

  g_idle_add(+[](gpointer) -> gboolean {
    if (auto err = desktop->create_main_window(); !err.empty()) fatal("Failed to setup app: " + err);
    if (auto err = setup_app(*app))
      fatal("Failed to setup app: error encountered during setup hook: " + *err);
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();

  // The loop ended (the last window closed, or a signal asked the program to end): the normal
  // close, then the process ends without waiting for other background threads.
  close_app(*app);
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace brivane
