#!/usr/bin/env bash
# Installs what building, running and testing the program needs on Debian 12.
# Usage: scripts/install-deps.sh [--test] [--windows] [--measure] [--package]
#   --test adds the test tools; --package adds what scripts/package.sh and
#   scripts/check-package.sh use; --windows adds the MinGW-w64 cross compiler and
#   Wine that scripts/check-windows.sh uses; --measure adds the test tools and
#   cava (the lighting measurement compares the program with it).
set -euo pipefail

want_tests=0
want_measure=0
want_windows=0
want_package=0
for arg in "$@"; do
    [ "$arg" = "--test" ] && want_tests=1
    [ "$arg" = "--windows" ] && want_windows=1
    [ "$arg" = "--package" ] && want_package=1
    [ "$arg" = "--measure" ] && want_tests=1 && want_measure=1
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

build_pkgs=(
    cmake g++ ninja-build pkg-config ccache
    qtbase5-dev libqt5websockets5-dev qttools5-dev qttools5-dev-tools
    libudev-dev libpulse-dev libkissfft-dev libsndfile1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xdg-utils
)
test_pkgs=(
    pulseaudio pulseaudio-utils
    pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon
    python3 python3-websockets python3-numpy
    xvfb trayer x11-apps x11-utils imagemagick xdotool libglib2.0-bin
    chromium nodejs npm iproute2 util-linux
    fonts-wqy-microhei
    clang libclang-rt-14-dev llvm
    stress-ng
)

# The posix thread model: the win32 one has no std::mutex or std::thread.
windows_pkgs=(
    g++-mingw-w64-x86-64-posix wine wine64
    xvfb pulseaudio pulseaudio-utils iproute2 util-linux
)
measure_pkgs=(cava)
# Building the Debian package, checking it, and a clean Debian root to try it in.
package_pkgs=(
    debhelper dpkg-dev fakeroot git lintian desktop-file-utils appstream
    debootstrap debian-archive-keyring iproute2 util-linux python3 python3-websockets
)

pkgs=("${build_pkgs[@]}")
[ "$want_tests" = 1 ] && pkgs+=("${test_pkgs[@]}")
[ "$want_windows" = 1 ] && pkgs+=("${windows_pkgs[@]}")
[ "$want_measure" = 1 ] && pkgs+=("${measure_pkgs[@]}")
[ "$want_package" = 1 ] && pkgs+=("${package_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come from elsewhere than Debian; a working npm is enough.
if command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1; then
    missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
clean=(); for p in "${missing[@]}"; do [ -n "$p" ] && clean+=("$p"); done

if [ "${#clean[@]}" -gt 0 ]; then
    echo "Installing: ${clean[*]}"
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${clean[@]}"
fi
