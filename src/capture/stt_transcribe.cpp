/*
 * Takes a finished recording through to its transcript. The stop task joins the capture thread,
 * moves the samples out of the shared buffer and resamples them; the Parakeet engine then reads
 * them from memory, while the whisper program gets them as a temporary WAV file and its printed
 * output is cleaned into text. Failures come back as text in the Transcript, including exceptions
 * derived from std::exception that the Parakeet engine throws.
 */
#include "capture/stt_transcribe.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "capture/parakeet_engine.hpp"
#include "platform/process.hpp"
#include "shell/app_data.hpp"
#include "shell/text_utf8.hpp"

namespace brivane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWhisperOutputMax = 4u << 20;  // bytes kept of each output stream

bool automatic_language(const std::string& language) { return language.empty() || language == "auto"; }

fs::path temp_folder() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

bool starts_with_any(std::string_view line) {
  for (std::string_view p : {"WARNING:", "ERROR:", "LOG:", "INFO:", "whisper_", "ggml_"})
    if (line.starts_with(p)) return true;
  return false;
}

// One closing newline is dropped first, or the search would stop at it and give an empty line:
// "a\nb\n" gives "b".
std::string last_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto at = text.rfind('\n');
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  return std::string(trim(text));
}

Transcript fail(std::string text) { return {{}, std::move(text)}; }

Transcript run_parakeet(const SttConfig& config, std::span<const float> samples) {
  if (config.model_path.empty()) return fail("Parakeet model not configured — open Settings.");
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as not found.
  if (!fs::exists(config.model_path, ec))
    return fail("Parakeet model not found: " + config.model_path + " — open Settings to download it.");
  // The engine is loaded for each transcription and freed on return. Loading and transcribing have
  // separate try blocks so that the message tells which of them failed.
  std::unique_ptr<ParakeetEngine> engine;
  try {
    engine = ParakeetEngine::load(config.model_path);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to load Parakeet model: ") + e.what());
  }
  // The model takes no language: `language` has no effect with this engine.
  try {
    return {std::string(trim(engine->transcribe(samples))), std::nullopt};
  } catch (const std::exception& e) {
    return fail(std::string("Parakeet transcription failed: ") + e.what());
  }
}

Transcript run_whisper(const SttConfig& config, const fs::path& wav, const std::string& program) {
  if (config.model_path.empty()) return fail("Whisper model not configured — open Settings.");
  std::error_code ec;
  if (!fs::exists(config.model_path, ec))
    return fail("Model file not found: " + config.model_path + " — open Settings to download it.");
  ProcessProgram run{program, {program, "-m", config.model_path, "-f", wav.string()}};
  if (!automatic_language(config.language)) {
    run.argv.push_back("-l");
    run.argv.push_back(config.language);
  }
  run.argv.push_back("--no-timestamps");
  fs::path folder = fs::path(program).parent_path();
  // The program runs in its own folder when its path names one that exists; a bare program name
  // leaves the working folder unset.
  if (!folder.empty() && fs::is_directory(folder, ec)) run.workdir = folder.string();
  ProcessOutputLimits limits;
  limits.output_max = kWhisperOutputMax;
  limits.drain_output = true;
  limits.errors_keep = kWhisperOutputMax;
  auto done = run_process(run, limits);
  if (done.start_error != 0) return fail("Failed to run whisper-cli: " + os_error_text(done.start_error));
  auto out = clean_whisper_output(lossy_utf8(done.output));
  // Text on standard output wins whatever the exit status. Only when cleaning leaves nothing there
  // is the error stream looked at: its last line becomes the message after a failed run, otherwise
  // its cleaned text becomes the transcript.
  if (!out.empty()) return {out, std::nullopt};
  auto errors = lossy_utf8(done.errors);
  if (!done.succeeded() && !errors.empty()) return fail("whisper: " + last_line(errors));
  return {clean_whisper_output(errors), std::nullopt};
}

}  // namespace

namespace {

// Linear interpolation over `x` (anything indexable) of length L: N = ceil(L / ratio) samples,
// output i at position i * ratio.
template <class Samples>
std::vector<float> interpolate(const Samples& x, std::size_t L, unsigned rate) {
  const double ratio = static_cast<double>(rate) / kTargetRate;
  // Rounded up so that the tail of the input is covered: 10 samples at 48000 Hz have ratio 3 and
  // give 4 outputs, at positions 0, 3, 6 and 9.
  const auto n = static_cast<std::size_t>(std::ceil(static_cast<double>(L) / ratio));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double pos = static_cast<double>(i) * ratio;
    auto k = static_cast<std::size_t>(pos);
    float s0 = k < L ? x[k] : 0.0f;
    // Past the last input sample there is no neighbour, so that sample is held. At 8000 Hz with 3
    // samples, output 5 sits at position 2.5 and repeats x[2].
    float s1 = k + 1 < L ? x[k + 1] : s0;
    // At 44100 Hz the ratio is 2.75625, so output 1 lies between x[2] and x[3] with a fraction of
    // 0.75625.
    auto frac = static_cast<float>(pos - static_cast<double>(k));
    out[i] = (s1 - s0) * frac + s0;
  }
  return out;
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> x, unsigned rate) {
  if (rate == kTargetRate) return std::vector<float>(x.begin(), x.end());
  return interpolate(x, x.size(), rate);
}

std::vector<float> resample_to_16k(const SampleChunks& x, unsigned rate) {
  if (rate != kTargetRate) return interpolate(x, x.size(), rate);
  std::vector<float> out;
  out.reserve(x.size());
  // Copies chunk by chunk; run_at gives at least one sample while i is below the size, so the loop
  // advances each time.
  for (std::size_t i = 0; i < x.size();) {
    auto run = x.run_at(i);
    out.insert(out.end(), run.begin(), run.end());
    i += run.size();
  }
  return out;
}

std::int16_t wav_sample(float x) {
  // Scaling by 32767 keeps both ends symmetric: -1 gives -32767, and 0.5 gives 16383.5, cut to
  // 16383.
  float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

std::uint64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

TempWav create_temp_wav(std::uint64_t now_ms) {
  TempWav out;
  fs::path folder = temp_folder();
  for (int attempt = 0; attempt < 1000; ++attempt, ++now_ms) {
    out.path = folder / ("brivane_stt_" + std::to_string(now_ms) + ".wav");
    // O_EXCL makes the open fail on a name that already exists, so another recording's file is
    // never reused or overwritten.
    out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd >= 0) return out;
    // Only a taken name is worth another try with the next millisecond; other errors, such as a
    // missing folder, would repeat. errno still holds the last open's failure when the text is
    // made below.
    if (errno != EEXIST && errno != ELOOP) break;
  }
  out.error = os_error_text(errno);
  return out;
}

std::string write_wav_16k(int fd, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = kTargetRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_TRUE hands the descriptor to the library, so sf_close below also closes it.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file) {
    std::string error = sf_strerror(nullptr);
    ::close(fd);
    return error;
  }
  // Converted in blocks of at most 65536 samples, so a long recording needs no second full-length
  // array.
  std::vector<short> block(std::min<std::size_t>(samples.size(), 1 << 16));
  std::string error;
  for (std::size_t done = 0; done < samples.size() && error.empty();) {
    std::size_t n = std::min(block.size(), samples.size() - done);
    for (std::size_t i = 0; i < n; ++i) block[i] = wav_sample(samples[done + i]);
    if (sf_write_short(file, block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
      error = sf_strerror(file);
    done += n;
  }
  // Closing can fail too, and it counts as a failure of the file; an earlier write error is kept
  // because it is the first cause.
  if (sf_close(file) != 0 && error.empty()) error = "failed to finish the WAV file";
  return error;
}

std::string clean_whisper_output(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim(line);
    if (line.empty() || starts_with_any(line)) continue;
    if (line.starts_with('[')) {
      // "[00:00.000 --> 00:02.000] Hello" becomes "Hello". A tag alone on its line, such as
      // "[MUSIC]", leaves nothing and is dropped here.
      if (auto close = line.find(']'); close != std::string_view::npos) {
        line = trim(line.substr(close + 1));
        if (line.empty()) continue;
      }
    }
    // Tested after the time stamp is gone, so "[00:00.000 --> 00:02.000] (music)" is dropped as
    // well.
    if ((line.starts_with('[') && line.ends_with(']')) || (line.starts_with('(') && line.ends_with(')'))) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

Transcript run_transcription(const SttConfig& config, std::span<const float> samples_16k, const fs::path& wav,
                             const std::optional<std::string>& whisper_program) {
  if (config.engine_type == "parakeet") return run_parakeet(config, samples_16k);
  if (!whisper_program) return fail("Whisper binary not found. Open Settings and let it download automatically.");
  return run_whisper(config, wav, *whisper_program);
}

Transcript stop_and_transcribe(std::shared_ptr<AudioBuffer> buffer, SttConfig config, std::optional<std::thread> capture,
                               std::optional<std::string> whisper_program) {
  // Joined before the samples are taken, so blocks the capture thread appends while it ends are
  // included. The buffer lock is not held here, which lets that thread still take it.
  if (capture && capture->joinable()) capture->join();
  SampleChunks samples;
  unsigned rate;
  {
    std::lock_guard lock(buffer->mutex);
    samples = std::move(buffer->samples);
    // Moving empties the chunk list but leaves the old count in size_, so a fresh object is
    // assigned to bring both back to zero.
    buffer->samples = SampleChunks();
    rate = buffer->sample_rate;
  }
  if (samples.size() == 0) return fail("No audio captured");
  // Read in place: a whole copy of a long recording would double its memory.
  auto samples_16k = resample_to_16k(samples, rate);
  // Frees the original recording before the engine runs; at 48000 Hz it takes three times the
  // memory of the resampled copy.
  samples = SampleChunks();
  // The same exact comparison as in run_transcription, so a WAV file exists whenever the whisper
  // program is about to read one.
  const bool whisper = config.engine_type != "parakeet";
  fs::path wav;
  if (whisper) {
    auto temp = create_temp_wav(now_millis());
    if (temp.fd < 0) return fail(temp.error);
    wav = temp.path;
    if (auto error = write_wav_16k(temp.fd, samples_16k); !error.empty()) return fail(error);
  }
  auto result = run_transcription(config, samples_16k, wav, whisper_program);
  // Only this task's own file: the Parakeet engine writes none, and a file of that name would be
  // another recording's.
  if (whisper) {
    std::error_code ec;
    fs::remove(wav, ec);
  }
  return result;
}

}  // namespace brivane
