#pragma once
// An App for fuzz targets that need the core running: no windows, its own data folder, and the
// events it sends kept for the target to look at.
#include <memory>

#include "fuzz_support.hpp"
#include "shell/app.hpp"
#include "shell/startup.hpp"
#include "support/recording_desktop.hpp"

namespace brivane::fuzz {

// The one App of a fuzz process, made on first use (after the private data folder is set).
struct FuzzApp {
  testing::RecordingDesktop desktop;
  std::unique_ptr<App> app;
  FuzzApp() {
    private_data_home();
    app = std::make_unique<App>(desktop);
    register_managed_states(*app);
  }
  static FuzzApp& get() {
    // Never destroyed: libFuzzer may end the process from any thread.
    static FuzzApp* one = new FuzzApp;
    return *one;
  }
};

}  // namespace brivane::fuzz
