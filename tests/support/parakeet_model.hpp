#pragma once
// Tiny Parakeet model folders for tests and benchmarks, written by tests/capture/make_parakeet_model.py
// with Debian's python3-onnx (/usr/bin/python3: a python3 earlier on PATH may lack it). Kinds:
// "energy" (speech for a voiced clip, nothing for silence), "crafted" (each frame's code decides)
// and "bench" (the real tensor sizes); the script's help tells them in full.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brivane::testing {

inline std::filesystem::path make_parakeet_model(const std::filesystem::path& root, const std::string& kind) {
  std::filesystem::path out = root / kind;
  std::string command = "/usr/bin/python3 " BRIVANE_SOURCE_DIR "/tests/capture/make_parakeet_model.py '" +
                        out.string() + "' --kind " + kind;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed: " + command);
  return out;
}

}  // namespace brivane::testing
