// The speech-to-text download commands: a whisper model, the whisper program, the Parakeet model.
// Each waits on the network for minutes: they run on the blocking pool.
#include "capture/stt_download.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

DownloadEvents events_of(App& app) {
  return [&app](const DownloadEvent& e) {
    if (e.name == kDownloadComplete) {
      emit_json(app, e.name, nullptr);
      return;
    }
    Json payload = Json::object();  // keys come out in alphabetical order
    payload["progress"] = e.progress;
    if (e.downloaded) payload["downloaded"] = *e.downloaded;
    if (e.total) payload["total"] = *e.total;
    if (e.skipped) payload["skipped"] = true;
    emit_json(app, e.name, payload);
  };
}

// WhisperBinaryStatus in its declared key order.
std::string binary_status(const std::string& path) {
  return "{\"ready\":true,\"path\":" + Json(path).dump() + ",\"hint\":\"\"}";
}

}  // namespace

std::vector<CommandRow> stt_download_commands() {
  using K = ArgKind;
  return {
      {"stt_download_model", Mode::Blocking, {{"destDir", K::Text}, {"model", K::Text}},
       [](App& app, const Args& a) {
         auto done = download_whisper_model(a.text("destDir"), a.text("model"), events_of(app));
         return done.error.empty() ? Answer::ok(done.value) : Answer::fail(done.error);
       }},
      {"stt_prepare_binary", Mode::Blocking, {},
       [](App& app, const Args&) {
         auto done = download_whisper_program(events_of(app));
         return done.error.empty() ? Answer::ok_text(binary_status(done.value)) : Answer::fail(done.error);
       }},
      {"stt_download_parakeet", Mode::Blocking, {},
       [](App& app, const Args&) {
         auto done = download_parakeet_model(events_of(app));
         return done.error.empty() ? Answer::ok(done.value) : Answer::fail(done.error);
       }},
  };
}

}  // namespace brivane
