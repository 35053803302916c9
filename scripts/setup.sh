#!/usr/bin/env bash
# Installs every Debian package Tandro needs to build, run and test.
# Safe to run again: when every package is installed it calls neither apt-get nor sudo.
# Only real package names belong in the list (no virtual names such as
# libqt6svg6-dev): dpkg reports a virtual name as never installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the parsers' fuzz targets (fuzz/, built with clang and libFuzzer on request)
  clang libclang-rt-14-dev
  # user interface
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev libxkbcommon-dev
  # audio
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libavfilter-dev
  portaudio19-dev
  # ALSA and JACK headers: their messages during device probing go to the debug log
  libasound2-dev libjack-jackd2-dev
  # a loopback microphone for the capture tests (PulseAudio pipe source reached through ALSA)
  pulseaudio pulseaudio-utils libasound2-plugins
  # the other side of calls: the default output's monitor through the sound server (libpulse)
  libpulse-dev
  # network, data, maths
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libopenblas-dev
  # SHA-256 of downloaded model files
  libssl-dev
  # Unicode character properties (punctuation of the speech engine's word splitting)
  libicu-dev
  # zlib (compression ratio of decoded windows)
  zlib1g-dev
  # time zone rules (meeting dates are shown and stored in the user's zone)
  tzdata
  # fonts
  fonts-inter fonts-jetbrains-mono fonts-noto-color-emoji fonts-material-design-icons-iconfont
  # desktop services used by the application and its headless tests
  libsecret-1-dev libatspi2.0-dev libx11-dev libxi-dev libxtst-dev libxcb1-dev
  dbus dbus-x11 xvfb xauth at-spi2-core
  # a terminal for the desktop test of the terminal paste
  xterm
  # xkbcomp and setxkbmap: the desktop tests load other keyboard layouts
  x11-xkb-utils
  # keychain daemon for the keychain tests; xdg-email/xdg-open for sharing
  gnome-keyring xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
