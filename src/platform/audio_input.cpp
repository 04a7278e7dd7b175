/*
 * Captures microphone audio through PortAudio. An AudioHost starts the library, lists the input
 * devices of the default host API and opens streams on them; its started_ flag guards these uses,
 * and error_ keeps the reason when starting failed. A stream hands every block that carries input
 * to its BlockHandler from the library's callback. Destroy streams before their host, since the
 * last Pa_Terminate closes whatever is still open.
 */
#include "platform/audio_input.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <mutex>

namespace brivane {

namespace {

// Pa_Initialize and Pa_Terminate are not safe to call from two threads at once.
std::mutex& library_lock() {
  static std::mutex m;
  return m;
}

// ALSA prints every probe failure of its plugins on standard error; the library's own answers
// carry what matters.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// The library also tries a JACK server first, whose client prints its failure to connect. The
// client library comes with the audio library; its printers are set by name when it is there.
void quiet_jack_text(const char*) {}
// Looking the setters up at run time avoids a link dependency on JACK; a name that is not loaded
// gives null and is skipped.
void quiet_jack() {
  using SetPrinter = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
    if (auto set = reinterpret_cast<SetPrinter>(dlsym(RTLD_DEFAULT, name))) set(&quiet_jack_text);
}

// Formats without a PortAudio counterpart, such as I64 or F64, give 0, which Pa_OpenStream
// rejects, so the caller of open() gets an error text.
PaSampleFormat pa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return paInt8;
    case SampleFormat::I16: return paInt16;
    case SampleFormat::I32: return paInt32;
    case SampleFormat::U8: return paUInt8;
    case SampleFormat::F32: return paFloat32;
    default: return 0;
  }
}

class PaInputStream final : public AudioInputStream {
 public:
  explicit PaInputStream(BlockHandler on_block) : on_block_(std::move(on_block)) {}
  // stream_ stays null when nothing was opened. Aborting first ends the callbacks, which use
  // on_block_, before the members are destroyed.
  ~PaInputStream() override {
    if (stream_) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  PaError open(const PaStreamParameters& input, double rate) {
    // The null output parameters make the stream capture-only. The library keeps `this` for the
    // callback, so the object must not move while the stream is open.
    return Pa_OpenStream(&stream_, &input, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag, &PaInputStream::callback,
                         this);
  }

  std::string start() override {
    PaError e = Pa_StartStream(stream_);
    return e == paNoError ? std::string() : Pa_GetErrorText(e);
  }

  // Pa_IsStreamActive gives 1 while running, 0 when inactive and a negative error code otherwise;
  // 0 is reported as a stopped stream. A stream not yet started therefore counts as failed too.
  std::optional<std::string> failure() override {
    PaError active = Pa_IsStreamActive(stream_);
    if (active == 1) return std::nullopt;
    return Pa_GetErrorText(active < 0 ? active : paStreamIsStopped);
  }

  std::size_t channels = 1;

 private:
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* self) {
    auto* s = static_cast<PaInputStream*>(self);
    // The handler gets a count of samples, not frames: 256 frames of 2 channels make 512. It runs
    // on the audio library's thread, so slow work there can cause overflows.
    if (input) s->on_block_(input, frames * s->channels, (flags & paInputOverflow) != 0);
    return paContinue;
  }

  BlockHandler on_block_;
  PaStream* stream_ = nullptr;
};

AudioDevice device_of(int index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  AudioDevice d;
  d.index = index;
  if (!info) return d;
  d.name = info->name ? info->name : "";
  d.max_input_channels = info->maxInputChannels;
  d.default_sample_rate = info->defaultSampleRate;
  return d;
}

}  // namespace

const char* sample_format_name(SampleFormat f) {
  // Indexed by the enum's value, so the order must follow SampleFormat and a new format needs its
  // name here.
  static const char* names[] = {"I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64"};
  return names[static_cast<int>(f)];
}

AudioHost::AudioHost() {
  std::lock_guard lock(library_lock());
  // Both printers are silenced before Pa_Initialize because that call already probes the devices.
  snd_lib_error_set_handler(&quiet_alsa);
  quiet_jack();
  PaError e = Pa_Initialize();
  if (e != paNoError) {
    error_ = Pa_GetErrorText(e);
    return;
  }
  started_ = true;
}

AudioHost::~AudioHost() {
  // Pa_Terminate may only be paired with a Pa_Initialize that succeeded.
  if (!started_) return;
  std::lock_guard lock(library_lock());
  Pa_Terminate();
}

std::vector<AudioDevice> AudioHost::input_devices(std::string& error) const {
  std::vector<AudioDevice> out;
  if (!started_) {
    error = error_;
    return out;
  }
  PaHostApiIndex host = Pa_GetDefaultHostApi();
  const PaHostApiInfo* info = host >= 0 ? Pa_GetHostApiInfo(host) : nullptr;
  if (!info) {
    // A negative host is itself a PortAudio error code and can be turned into text directly.
    error = Pa_GetErrorText(host < 0 ? host : paInvalidHostApi);
    return out;
  }
  for (int i = 0; i < info->deviceCount; ++i) {
    // `i` counts within this host API, while the other device calls need the library-wide index.
    PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(host, i);
    if (index < 0) continue;
    auto d = device_of(index);
    if (d.max_input_channels > 0) out.push_back(std::move(d));
  }
  return out;
}

std::optional<AudioDevice> AudioHost::default_input() const {
  if (!started_) return std::nullopt;
  PaHostApiIndex host = Pa_GetDefaultHostApi();
  const PaHostApiInfo* info = host >= 0 ? Pa_GetHostApiInfo(host) : nullptr;
  if (!info || info->defaultInputDevice == paNoDevice) return std::nullopt;
  return device_of(info->defaultInputDevice);
}

InputConfig AudioHost::default_config(const AudioDevice& device) const {
  InputConfig c;
  // Mono stays mono, and a device with 8 channels is opened with 2.
  c.channels = static_cast<std::uint16_t>(std::clamp(device.max_input_channels, 1, 2));
  c.sample_rate = static_cast<std::uint32_t>(device.default_sample_rate);
  c.format = SampleFormat::I16;
  return c;
}

std::unique_ptr<AudioInputStream> AudioHost::open(const AudioDevice& device, const InputConfig& config,
                                                  BlockHandler on_block, std::string& error) const {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
  if (!started_ || !info) {
    error = started_ ? Pa_GetErrorText(paInvalidDevice) : error_;
    return nullptr;
  }
  PaStreamParameters input{};
  input.device = device.index;
  input.channelCount = config.channels;
  input.sampleFormat = pa_format(config.format);
  // The high latency setting trades later delivery for bigger buffers, which makes lost samples
  // less likely.
  input.suggestedLatency = info->defaultHighInputLatency;
  auto stream = std::make_unique<PaInputStream>(std::move(on_block));
  // Set before the stream can start, because the callback multiplies by it.
  stream->channels = std::max<std::size_t>(config.channels, 1);
  if (PaError e = stream->open(input, config.sample_rate); e != paNoError) {
    error = Pa_GetErrorText(e);
    return nullptr;
  }
  return stream;
}

}  // namespace brivane
