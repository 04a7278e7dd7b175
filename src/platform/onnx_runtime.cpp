/*
 * Binds to ONNX Runtime at run time. ensure_loaded() opens the library, fetches its function table
 * and creates the shared environment, all kept in g_api; it must succeed before a tensor is made
 * or a model opened. Calls that answer a status go through call(), which throws on failure, while
 * release functions answer nothing and are called directly, also from destructors. Caller memory
 * wrapped by Value::tensor() goes into Session::run(), which leaves its results in output values.
 */
#include "platform/onnx_runtime.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace brivane::onnx {
namespace {

namespace fs = std::filesystem;

// The library's entry point answers a table of two functions; the first gives the API table of a
// version. That table only ever grows at its end, so an entry's place never changes: the entries
// below are taken by their place in it, with the signatures the library documents.
struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};
// Every entry used here exists from version 1 on.
constexpr std::uint32_t kApiVersion = 1;

// Never defined here: these names only give the library's opaque pointers distinct types, so that
// mixing up two kinds does not compile.
struct Status;
struct Env;
struct SessionOptions;
struct SessionHandle;
struct ValueHandle;
struct TypeInfo;
struct TensorShapeInfo;
struct MemoryInfo;
struct Allocator;
struct RunOptions;

// Places count from 0 in the table of function pointers, so table[9] is the run call. A wrong
// number would call another function through the wrong signature, and the compiler cannot notice.
enum Entry : std::size_t {
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputCount = 30,
  kSessionGetOutputCount = 31,
  kSessionGetInputTypeInfo = 33,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithData = 49,
  kGetTensorMutableData = 51,
  kCastTypeInfoToTensorInfo = 55,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseStatus = 93,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTypeInfo = 98,
  kReleaseTensorShapeInfo = 99,
  kReleaseSessionOptions = 100,
};

constexpr int kLogWarning = 2;
constexpr int kEnableAllOptimizations = 99;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;

struct Api {
  void* library = nullptr;
  void* const* table = nullptr;
  Env* env = nullptr;
  MemoryInfo* cpu = nullptr;
  Allocator* allocator = nullptr;

  // The table holds untyped pointers, so Fn must spell out the exact signature of the entry `e`.
  template <class Fn>
  Fn entry(Entry e) const { return reinterpret_cast<Fn>(table[e]); }
};

// Loaded once; the environment, the CPU memory description and the library stay for the process.
Api g_api;
std::mutex g_load_lock;
// Changed only under g_load_lock but read without it in api(), hence atomic.
std::atomic<bool> g_loaded{false};

// Throws before the library is loaded, when the table is still null and an entry could not be
// looked up.
const Api& api() {
  if (!g_loaded) throw std::runtime_error("ONNX Runtime is not loaded");
  return g_api;
}

// Turns a failed call into an exception with the library's text.
void check(Status* status) {
  // A null status means success.
  if (!status) return;
  // The text belongs to the status, so it is copied before the status is released.
  std::string text = g_api.entry<const char* (*)(const Status*)>(kGetErrorMessage)(status);
  g_api.entry<void (*)(Status*)>(kReleaseStatus)(status);
  throw std::runtime_error(text);
}

// The arguments are deduced apart from Fn and convert at the call, which is how a plain nullptr
// can stand for a typed pointer.
template <class Fn, class... Args>
void call(Entry e, Args... args) {
  check(api().entry<Fn>(e)(args...));
}

// Frees the type information on every way out, including an exception from a later call; p stays
// null when the call that should fill it fails.
struct TypeInfoOwner {
  TypeInfo* p = nullptr;
  ~TypeInfoOwner() { if (p) g_api.entry<void (*)(TypeInfo*)>(kReleaseTypeInfo)(p); }
};
struct ShapeInfoOwner {
  TensorShapeInfo* p = nullptr;
  ~ShapeInfoOwner() { if (p) g_api.entry<void (*)(TensorShapeInfo*)>(kReleaseTensorShapeInfo)(p); }
};

// Asks for the number of dimensions first, then has the library fill a vector of that size. A
// scalar has none and gives an empty list.
std::vector<std::int64_t> dimensions(const TensorShapeInfo* info) {
  std::size_t count = 0;
  call<Status* (*)(const TensorShapeInfo*, std::size_t*)>(kGetDimensionsCount, info, &count);
  std::vector<std::int64_t> dims(count);
  call<Status* (*)(const TensorShapeInfo*, std::int64_t*, std::size_t)>(kGetDimensions, info, dims.data(), count);
  return dims;
}

// Copies a name the library allocated and frees the original with the same allocator that was
// passed when asking for it.
std::string take_name(char* name) {
  std::string out = name ? name : "";
  call<Status* (*)(Allocator*, void*)>(kAllocatorFree, g_api.allocator, static_cast<void*>(name));
  return out;
}

}  // namespace

fs::path default_library_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without the link, the folder is taken relative to the current working directory.
  if (ec) return fs::path("lib");
  return exe.parent_path() / "lib";
}

void ensure_loaded(const fs::path& folder) {
  // Held for the whole load: a second caller waits, then finds the work done and returns. Once
  // loaded, a different `folder` has no effect.
  std::lock_guard lock(g_load_lock);
  if (g_loaded) return;
  fs::path file = folder / kLibraryName;
  // RTLD_NOW resolves all functions here, so a missing dependency shows up as a load error and not
  // in the middle of a run; RTLD_LOCAL keeps the library's symbols from serving other libraries.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    throw std::runtime_error(why ? std::string(why) : "cannot open " + file.string());
  }
  // Each step passes null on to the next, so one check covers a missing symbol, a missing base and
  // a version the library refuses.
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(::dlsym(library, "OrtGetApiBase"));
  const ApiBase* base = get_base ? get_base() : nullptr;
  const void* table = base ? base->get_api(kApiVersion) : nullptr;
  if (!table) {
    ::dlclose(library);
    throw std::runtime_error(file.string() + " does not offer the ONNX Runtime interface");
  }
  g_api.library = library;
  g_api.table = static_cast<void* const*>(table);
  // Set before the environment exists because call() goes through api(), which throws while this
  // is false. The handler below takes it back on failure.
  g_loaded = true;
  try {
    call<Status* (*)(int, const char*, Env**)>(kCreateEnv, kLogWarning, "brivane", &g_api.env);
    call<Status* (*)(int, int, MemoryInfo**)>(kCreateCpuMemoryInfo, kArenaAllocator, kMemTypeDefault, &g_api.cpu);
    call<Status* (*)(Allocator**)>(kGetAllocatorWithDefaultOptions, &g_api.allocator);
  } catch (...) {
    // The library stays mapped: an environment half made cannot be taken apart safely.
    g_loaded = false;
    // Drops the half-filled state so that the next call starts from the beginning.
    g_api = Api{};
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Values

Value& Value::operator=(Value&& other) noexcept {
  // Moving a value onto itself would otherwise release its tensor and leave it empty.
  if (this != &other) {
    if (handle_) g_api.entry<void (*)(ValueHandle*)>(kReleaseValue)(static_cast<ValueHandle*>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Value::~Value() {
  if (handle_) g_api.entry<void (*)(ValueHandle*)>(kReleaseValue)(static_cast<ValueHandle*>(handle_));
}

namespace {
// Describes the caller's memory to the library as CPU memory; `bytes` is the buffer's size in
// bytes, not its element count.
void* make_tensor(void* data, std::size_t bytes, std::span<const std::int64_t> shape, ElementType type) {
  ValueHandle* value = nullptr;
  call<Status* (*)(const MemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t, int, ValueHandle**)>(
      kCreateTensorWithData, api().cpu, data, bytes, shape.data(), shape.size(), static_cast<int>(type), &value);
  return value;
}
}  // namespace

// Six floats with the shape {2, 3} are passed on as 24 bytes.
Value Value::tensor(float* data, std::size_t count, std::span<const std::int64_t> shape) {
  return Value(make_tensor(data, count * sizeof(float), shape, ElementType::Float));
}
Value Value::tensor(std::int32_t* data, std::size_t count, std::span<const std::int64_t> shape) {
  return Value(make_tensor(data, count * sizeof(std::int32_t), shape, ElementType::Int32));
}
Value Value::tensor(std::int64_t* data, std::size_t count, std::span<const std::int64_t> shape) {
  return Value(make_tensor(data, count * sizeof(std::int64_t), shape, ElementType::Int64));
}

void* Value::raw_data() const {
  void* out = nullptr;
  call<Status* (*)(ValueHandle*, void**)>(kGetTensorMutableData, static_cast<ValueHandle*>(handle_), &out);
  return out;
}

std::vector<std::int64_t> Value::shape() const {
  // The library hands this shape information over to the caller, unlike the borrowed one in
  // Session::input_info(), so it needs an owner.
  ShapeInfoOwner info;
  call<Status* (*)(const ValueHandle*, TensorShapeInfo**)>(kGetTensorTypeAndShape,
                                                           static_cast<const ValueHandle*>(handle_), &info.p);
  return dimensions(info.p);
}

// Multiplies the sizes: {2, 3, 4} gives 24. An empty shape, a scalar, gives 1, and a zero or
// negative size makes the whole count 0.
std::size_t Value::element_count() const {
  std::size_t n = 1;
  for (std::int64_t d : shape()) n *= d > 0 ? static_cast<std::size_t>(d) : 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Sessions

Session Session::open(const fs::path& model, int intra_threads) {
  const Api& a = api();
  SessionOptions* options = nullptr;
  call<Status* (*)(SessionOptions**)>(kCreateSessionOptions, &options);
  // The options serve only to create the session; this releases them on return and when any call
  // below throws.
  struct OptionsOwner {
    SessionOptions* p;
    ~OptionsOwner() { g_api.entry<void (*)(SessionOptions*)>(kReleaseSessionOptions)(p); }
  } options_owner{options};
  call<Status* (*)(SessionOptions*, int)>(kSetGraphOptimizationLevel, options, kEnableAllOptimizations);
  if (intra_threads > 0) call<Status* (*)(SessionOptions*, int)>(kSetIntraOpNumThreads, options, intra_threads);

  Session session;
  SessionHandle* handle = nullptr;
  call<Status* (*)(const Env*, const char*, const SessionOptions*, SessionHandle**)>(
      kCreateSession, a.env, model.c_str(), options, &handle);
  // Stored at once, so that an exception while the names are read still releases the model through
  // the session's destructor.
  session.handle_ = handle;

  std::size_t count = 0;
  call<Status* (*)(const SessionHandle*, std::size_t*)>(kSessionGetInputCount, handle, &count);
  // Names are kept in the library's order, so a name's place in inputs_ is also the index that
  // input_info() passes back to the library.
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    call<Status* (*)(const SessionHandle*, std::size_t, Allocator*, char**)>(kSessionGetInputName, handle, i,
                                                                            a.allocator, &name);
    session.inputs_.push_back(take_name(name));
  }
  call<Status* (*)(const SessionHandle*, std::size_t*)>(kSessionGetOutputCount, handle, &count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    call<Status* (*)(const SessionHandle*, std::size_t, Allocator*, char**)>(kSessionGetOutputName, handle, i,
                                                                            a.allocator, &name);
    session.outputs_.push_back(take_name(name));
  }
  return session;
}

Session::Session(Session&& other) noexcept
    : handle_(other.handle_), inputs_(std::move(other.inputs_)), outputs_(std::move(other.outputs_)) {
  // The source must give up the handle, or both destructors would release the same model.
  other.handle_ = nullptr;
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // The model held so far is released before the other one is taken over.
    if (handle_) g_api.entry<void (*)(SessionHandle*)>(kReleaseSession)(static_cast<SessionHandle*>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
    inputs_ = std::move(other.inputs_);
    outputs_ = std::move(other.outputs_);
  }
  return *this;
}

Session::~Session() {
  if (handle_) g_api.entry<void (*)(SessionHandle*)>(kReleaseSession)(static_cast<SessionHandle*>(handle_));
}

bool Session::has_input(std::string_view name) const {
  return std::find(inputs_.begin(), inputs_.end(), name) != inputs_.end();
}

bool Session::has_output(std::string_view name) const {
  return std::find(outputs_.begin(), outputs_.end(), name) != outputs_.end();
}

TensorInfo Session::input_info(std::string_view name) const {
  std::size_t index = 0;
  while (index < inputs_.size() && inputs_[index] != name) ++index;
  if (index == inputs_.size()) throw std::runtime_error("no input named " + std::string(name));
  // Must live until the return, because `tensor` points into it and dimensions() still reads from
  // there.
  TypeInfoOwner type;
  call<Status* (*)(const SessionHandle*, std::size_t, TypeInfo**)>(
      kSessionGetInputTypeInfo, static_cast<const SessionHandle*>(handle_), index, &type.p);
  const TensorShapeInfo* tensor = nullptr;  // owned by the type information
  call<Status* (*)(const TypeInfo*, const TensorShapeInfo**)>(kCastTypeInfoToTensorInfo, type.p, &tensor);
  // The cast succeeds but leaves null for an input of another kind, such as a sequence or a map.
  if (!tensor) throw std::runtime_error("input " + std::string(name) + " is not a tensor");
  int element = 0;
  call<Status* (*)(const TensorShapeInfo*, int*)>(kGetTensorElementType, tensor, &element);
  // An element type outside the three named in ElementType comes back as the library's bare
  // number, so callers should compare it and not assume one of the three.
  return TensorInfo{static_cast<ElementType>(element), dimensions(tensor)};
}

void Session::run(std::span<const char* const> input_names, std::span<const Value* const> inputs,
                  std::span<const char* const> output_names, std::span<Value> outputs) {
  // The library gets one count for each pair of lists, so a shorter list would be read past its
  // end.
  if (input_names.size() != inputs.size() || output_names.size() != outputs.size())
    throw std::logic_error("names and values differ in number");
  // Fixed arrays spare each run a heap allocation, at the price of at most 16 inputs and 16
  // outputs.
  constexpr std::size_t kMax = 16;
  if (inputs.size() > kMax || outputs.size() > kMax) throw std::logic_error("too many values for one run");
  std::array<const ValueHandle*, kMax> in{};
  std::array<ValueHandle*, kMax> out{};
  for (std::size_t i = 0; i < inputs.size(); ++i) in[i] = static_cast<const ValueHandle*>(inputs[i]->handle());
  // An empty Value passes null, which asks the library to allocate that output; a filled one
  // offers its tensor to be written.
  for (std::size_t i = 0; i < outputs.size(); ++i) out[i] = static_cast<ValueHandle*>(outputs[i].handle());
  call<Status* (*)(SessionHandle*, const RunOptions*, const char* const*, const ValueHandle* const*, std::size_t,
                   const char* const*, std::size_t, ValueHandle**)>(
      kRun, static_cast<SessionHandle*>(handle_), nullptr, input_names.data(), in.data(), inputs.size(),
      output_names.data(), output_names.size(), out.data());
  // Only outputs the library allocated are taken over. For a tensor written in place the handle is
  // unchanged, and assigning it again would release the very tensor that holds the result.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (out[i] != outputs[i].handle()) outputs[i] = Value(out[i]);
}

}  // namespace brivane::onnx
