#pragma once
// ONNX Runtime, loaded on first use from the `lib` folder beside the running program
// (libonnxruntime.so.1). Start-up never needs it; a missing library fails only the load that asked.
// Sessions, tensors and runs are wrapped here so nothing else sees the library's C interface.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace brivane::onnx {

// Tensor element types, with the library's numbering.
enum class ElementType : int { Float = 1, Int32 = 6, Int64 = 7 };

// The library's file name and where it is looked for: `lib` beside /proc/self/exe.
inline constexpr const char* kLibraryName = "libonnxruntime.so.1";
std::filesystem::path default_library_folder();

// Loads the library from `folder` once per process and creates the process-wide environment.
// Throws std::runtime_error with the reason (the loader's text) when that fails; a failure is not
// remembered, so a later call may succeed.
void ensure_loaded(const std::filesystem::path& folder = default_library_folder());

struct TensorInfo {
  ElementType type;
  std::vector<std::int64_t> shape;  // -1 (or another negative) for a size set at run time
};

// One value (a tensor), released on destruction.
class Value {
 public:
  Value() = default;
  Value(Value&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  // A tensor over the caller's memory, not copied: it must outlive the value.
  static Value tensor(float* data, std::size_t count, std::span<const std::int64_t> shape);
  static Value tensor(std::int32_t* data, std::size_t count, std::span<const std::int64_t> shape);
  static Value tensor(std::int64_t* data, std::size_t count, std::span<const std::int64_t> shape);

  void* raw_data() const;
  template <class T>
  T* data() const { return static_cast<T*>(raw_data()); }
  std::vector<std::int64_t> shape() const;
  std::size_t element_count() const;

  void* handle() const { return handle_; }

 private:
  explicit Value(void* handle) : handle_(handle) {}
  friend class Session;
  void* handle_ = nullptr;
};

class Session {
 public:
  // Opens a model file with full graph optimisation; `intra_threads` 0 lets the library choose.
  static Session open(const std::filesystem::path& model, int intra_threads = 0);
  Session() = default;  // holds no model
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_input(std::string_view name) const;
  bool has_output(std::string_view name) const;
  TensorInfo input_info(std::string_view name) const;

  // Runs the model on the named inputs and answers the named outputs, in that order. An output
  // that already holds a tensor of the right shape and type is written in place.
  void run(std::span<const char* const> input_names, std::span<const Value* const> inputs,
           std::span<const char* const> output_names, std::span<Value> outputs);

 private:
  void* handle_ = nullptr;
  std::vector<std::string> inputs_, outputs_;
};

}  // namespace brivane::onnx
