#pragma once
// A stand-in for the whisper program: it records its arguments and working folder beside itself,
// refuses a file that is not 16 kHz mono 16-bit WAV (exit 3), and then prints the case's output:
// "stdout.txt" and "stderr.txt" beside it, exiting with the code in "code.txt" (0 when missing).
#include <filesystem>
#include <string>

#include "support/file_text.hpp"

namespace brivane::testing {

inline std::filesystem::path write_fake_whisper(const std::filesystem::path& folder) {
  auto program = folder / "whisper-cli";
  write_script(program, R"SH(here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args.txt"
pwd > "$here/cwd.txt"
wav="$4"
if [ "$(head -c 4 "$wav")" != RIFF ] || [ "$(dd if="$wav" bs=1 skip=8 count=4 2>/dev/null)" != WAVE ] ||
   [ $(od -An -tu2 -j20 -N2 "$wav") != 1 ] || [ $(od -An -tu2 -j22 -N2 "$wav") != 1 ] ||
   [ $(od -An -tu4 -j24 -N4 "$wav") != 16000 ] || [ $(od -An -tu2 -j34 -N2 "$wav") != 16 ]; then
  echo "bad wav header" >&2; exit 3
fi
cp "$wav" "$here/last.wav"
[ -f "$here/stdout.txt" ] && cat "$here/stdout.txt"
[ -f "$here/stderr.txt" ] && cat "$here/stderr.txt" >&2
exit $(cat "$here/code.txt" 2>/dev/null || echo 0)
)SH");
  return program;
}

}  // namespace brivane::testing
