#!/usr/bin/env bash
# Installs the Debian packages the build, the program and its tests need. Idempotent: it asks apt
# only for what is missing, so a second run does nothing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build ccache g++ pkg-config git
  # native libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libsqlite3-dev libicu-dev
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libsodium-dev libpng-dev libsndfile1-dev
  libarchive-dev portaudio19-dev libgit2-dev libsecret-1-dev libkeybinder-3.0-dev
  libx11-dev libxrandr-dev libmimalloc-dev
  libxext-dev xdg-utils x11-xserver-utils
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox dbus dbus-x11 gnome-keyring webkit2gtk-driver universal-ctags
  xdotool
  x11-apps
  x11-utils
  imagemagick
  tesseract-ocr tesseract-ocr-eng
  minisign jq openssl
  # speech to text: test microphone audio, tiny speech models, the resampler benchmark's reference
  espeak-ng sox alsa-utils python3-onnx libsamplerate0-dev
  # fuzz targets (libFuzzer ships in clang's runtime libraries)
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js with npm: the machine's own when it has one (it ships npm), else Debian's.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
