// The speech-to-text commands: settings and state, the microphone, the stop with its transcript,
// and the downloads of models and of the whisper program. The stop and the downloads wait for
// seconds or minutes: they run on the blocking pool.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "capture/audio_capture.hpp"
#include "capture/stt_config.hpp"
#include "capture/stt_download.hpp"
#include "capture/stt_state.hpp"
#include "capture/stt_transcribe.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

namespace fs = std::filesystem;

// The returned callback holds a reference to `app`, so `app` must outlive it. The completion event
// goes out with a null payload, the others with an object.
DownloadEvents events_of(App& app) {
  return [&app](const DownloadEvent& e) {
    if (e.name == kDownloadComplete) {
      emit_json(app, e.name, nullptr);
      return;
    }
    Json payload = Json::object();  // keys come out in alphabetical order
    payload["progress"] = e.progress;
    // The byte counts come with the chunks of a transfer; a plain step, such as the 0.0 at the
    // start, carries just `progress`. `skipped` is left out unless it is true.
    if (e.downloaded) payload["downloaded"] = *e.downloaded;
    if (e.total) payload["total"] = *e.total;
    if (e.skipped) payload["skipped"] = true;
    emit_json(app, e.name, payload);
  };
}

// WhisperBinaryStatus in its declared key order.
std::string binary_status(const std::optional<std::string>& path, const std::string& hint) {
  // The text is joined by hand because a Json object would sort the keys as hint, path, ready. The
  // strings still go through dump() for quotes and escapes; with no program found the text starts
  // {"ready":false,"path":null.
  return "{\"ready\":" + std::string(path ? "true" : "false") + ",\"path\":" + (path ? Json(*path).dump() : "null") +
         ",\"hint\":" + Json(hint).dump() + "}";
}

std::string slashes(std::string text) {
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

// ---- settings and state ----------------------------------------------------------------------

Answer stt_get_config(App& app, const Args&) {
  auto file = stt_config_path();
  if (!file.error.empty()) return Answer::fail(file.error);
  auto& state = app.state<SttManager>();
  std::error_code ec;
  // The comma makes the test read `ec` after the call has set it. A status error, a missing file
  // included, is no failure: the settings held in memory are the answer.
  if ((void)fs::status(file.path, ec), ec) {
    std::lock_guard lock(state.mutex);
    return Answer::ok_text(stt_config_text(state.config));
  }
  std::string text;
  if (auto error = read_whole_file(file.path, text); !error.empty()) return Answer::fail(error);
  if (!valid_utf8(text)) return Answer::fail(kInvalidUtf8);
  SttConfig config;
  // Text that does not parse or does not fit is no failure either: `config` keeps its defaults,
  // which then replace the settings in memory and become the answer.
  if (auto parsed = parse_stt_config(text); !parsed.error) config = parsed.config;
  {
    // The lock covers just the assignment; reading and parsing are done before it, so the
    // recording commands do not wait for the disk.
    std::lock_guard lock(state.mutex);
    state.config = config;
  }
  return Answer::ok_text(stt_config_text(config));
}

Answer stt_configure(App& app, const Args& a) {
  auto decoded = decode_stt_config(a.object("config"));
  if (decoded.error) return Answer::fail(*decoded.error);
  auto text = stt_config_text(decoded.config);
  auto file = stt_config_path();
  if (!file.error.empty()) return Answer::fail(file.error);
  // The file comes first and the memory second: when the write fails, the state still holds the
  // old settings.
  if (auto error = write_file_atomic(file.path, text); !error.empty()) return Answer::fail(error);
  auto& state = app.state<SttManager>();
  std::lock_guard lock(state.mutex);
  state.config = std::move(decoded.config);
  return Answer::ok();
}

Answer stt_status(App& app, const Args&) {
  auto& state = app.state<SttManager>();
  std::lock_guard lock(state.mutex);
  return Answer::ok(state.recording);
}

Answer stt_audio_level(App& app, const Args&) {
  auto& state = app.state<SttManager>();
  std::lock_guard lock(state.mutex);
  // The capture thread was given this same `level` object, so the value is loaded atomically.
  // Relaxed order is enough because the answer uses no other data along with it.
  return Answer::ok(static_cast<double>(state.level->load(std::memory_order_relaxed)));
}

// ---- recording ---------------------------------------------------------------------------------

Answer stt_list_devices(App&, const Args&) {
  auto devices = list_input_devices();
  if (!devices.error.empty()) return Answer::fail(devices.error);
  return Answer::ok(devices.names);
}

Answer stt_start(App& app, const Args&) {
  auto& state = app.state<SttManager>();
  std::lock_guard lock(state.mutex);
  // A start during a recording succeeds and leaves the running capture as it is.
  if (state.recording) return Answer::ok();
  // Each recording gets its own buffer and stop signal, so a stop that is still transcribing keeps
  // the earlier buffer to itself, and firing the earlier signal cannot end the new capture.
  auto buffer = std::make_shared<AudioBuffer>();
  auto stop = std::make_shared<StopSignal>();
  state.level->store(0.0f);
  std::optional<std::thread> thread;
  try {
    // std::thread copies its arguments, so a later change of the settings does not reach a running
    // capture. If the thread cannot be created, the fields below are untouched and the state still
    // says that nothing is recording.
    thread.emplace(run_audio_capture, stop, state.config.device_name, buffer, state.level);
  } catch (const std::system_error& e) {
    return Answer::fail(os_error_text(e.code().value()));
  }
  state.buffer = std::move(buffer);
  if (state.stop_tx) state.stop_tx->fire();
  state.stop_tx = std::move(stop);
  state.recording = true;
  // The old thread object has to be let go before the assignment: assigning over a joinable
  // std::thread ends the process through std::terminate.
  release_thread(state.capture_thread);
  state.capture_thread = std::move(thread);
  return Answer::ok();
}

Answer stt_stop(App& app, const Args&) {
  auto& state = app.state<SttManager>();
  std::shared_ptr<StopSignal> stop;
  std::optional<std::thread> capture;
  std::shared_ptr<AudioBuffer> buffer;
  SttConfig config;
  {
    // Everything the transcription needs is taken in one locked step. From then on a second stop
    // gets "Not recording", and a new start can go ahead while this call is still transcribing.
    std::lock_guard lock(state.mutex);
    if (!state.recording) return Answer::fail("Not recording");
    state.recording = false;
    state.level->store(0.0f);
    stop = std::move(state.stop_tx);
    state.stop_tx.reset();
    capture = std::move(state.capture_thread);
    state.capture_thread.reset();
    buffer = state.buffer;
    config = state.config;
  }
  // The signal is fired before the program is looked up, so the capture is told to end on the
  // failing path too.
  if (stop) stop->fire();
  std::optional<std::string> program;
  if (config.engine_type != "parakeet") {
    program = whisper_binary_path();
    if (!program) {
      // `capture` is destroyed by the return, and destroying a joinable std::thread would
      // terminate the process.
      release_thread(capture);
      return Answer::fail("Whisper binary not found. Open Settings and let it download automatically.");
    }
  }
  auto result = stop_and_transcribe(std::move(buffer), std::move(config), std::move(capture), std::move(program));
  if (result.error) return Answer::fail(*result.error);
  return Answer::ok(result.text);
}

// ---- models and the whisper program ---------------------------------------------------------

Answer stt_check_model(App&, const Args& a) {
  auto path = a.text("modelPath");
  std::error_code ec;
  // Both answers rest on presence alone; no digest is checked here. An empty path counts as
  // absent.
  bool there = !path.empty() && fs::exists(path, ec);
  return Answer::ok_text(std::string("{\"exists\":") + (there ? "true" : "false") + ",\"ready\":" + (there ? "true" : "false") +
                         "}");
}

Answer stt_default_model_dir(App&, const Args&) {
  auto data = app_data_dir();
  if (!data.ok()) return Answer::fail(data.error);
  // This is the folder that validate_model_destination accepts as `destDir`; it is created here so
  // that the page gets a path that exists.
  auto folder = data.path / kModelFolder;
  if (auto error = create_app_dirs(folder); !error.empty()) return Answer::fail(error);
  return Answer::ok(slashes(folder.string()));
}

Answer stt_check_parakeet(App&, const Args&) {
  auto data = app_data_dir();
  if (!data.ok()) return Answer::fail(data.error);
  auto folder = data.path / kModelFolder / kParakeetModel;
  std::error_code ec;
  // The folder's presence is enough, because download_parakeet_model renames it into place after
  // the whole archive has been unpacked.
  bool ready = fs::exists(folder, ec);
  return Answer::ok_text(std::string("{\"ready\":") + (ready ? "true" : "false") +
                         ",\"model_dir\":" + Json(slashes(folder.string())).dump() + "}");
}

}  // namespace

std::vector<CommandRow> stt_commands() {
  using K = ArgKind;
  // The decoder runs here for its error alone; stt_configure decodes again for the value. Repeated
  // keys are looked for in the raw payload, since a parsed object keeps one value per key.
  auto config_mismatch = [](const Json& v) { return decode_stt_config(v).error; };
  return {
      {"stt_get_config", Mode::Sync, {}, stt_get_config},
      {"stt_configure",
       Mode::Sync,
       {{"config", K::Object, config_mismatch, [](std::string_view payload) { return repeated_stt_key(payload, "config"); }}},
       stt_configure},
      {"stt_status", Mode::Sync, {}, stt_status},
      {"stt_audio_level", Mode::Sync, {}, stt_audio_level},
      {"stt_list_devices", Mode::Sync, {}, stt_list_devices},
      {"stt_start", Mode::Sync, {}, stt_start},
      {"stt_stop", Mode::Blocking, {}, stt_stop},
      {"stt_check_model", Mode::Sync, {{"modelPath", K::Text}}, stt_check_model},
      {"stt_default_model_dir", Mode::Sync, {}, stt_default_model_dir},
      {"stt_binary_status", Mode::Sync, {},
       [](App&, const Args&) {
         auto path = whisper_binary_path();
         return Answer::ok_text(binary_status(path, path ? "" : "Click to download automatically"));
       }},
      {"stt_download_model", Mode::Blocking, {{"destDir", K::Text}, {"model", K::Text}},
       [](App& app, const Args& a) {
         auto done = download_whisper_model(a.text("destDir"), a.text("model"), events_of(app));
         return done.error.empty() ? Answer::ok(done.value) : Answer::fail(done.error);
       }},
      {"stt_prepare_binary", Mode::Blocking, {},
       [](App& app, const Args&) {
         auto done = download_whisper_program(events_of(app));
         return done.error.empty() ? Answer::ok_text(binary_status(done.value, "")) : Answer::fail(done.error);
       }},
      {"stt_check_parakeet", Mode::Sync, {}, stt_check_parakeet},
      {"stt_download_parakeet", Mode::Blocking, {},
       [](App& app, const Args&) {
         auto done = download_parakeet_model(events_of(app));
         return done.error.empty() ? Answer::ok(done.value) : Answer::fail(done.error);
       }},
  };
}

}  // namespace brivane
