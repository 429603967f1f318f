#!/usr/bin/env bash
# Installs every Debian package that building, testing, running and packaging
# Tarnwick needs on a fresh Debian 12 machine (qt6-wayland lets the window open
# in a Wayland session without X; dpkg-dev and file let cpack work out the
# Debian package's dependencies, and lintian checks the package; protoc and
# libprotobuf read the v5 hash-list answers in their protobuf form; libicu-dev
# converts internationalised host names; clang-14 and
# libclang-rt-14-dev build the fuzz targets, and llvm-14's symbolizer names the
# source lines of a fuzz crash). Safe to run again: it installs only what is
# missing and says nothing when everything is there.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 qt6-wayland
    libcurl4-openssl-dev rapidjson-dev libgtest-dev googletest
    libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev openssl
    libmicrohttpd-dev libgnutls28-dev libicu-dev
    qtkeychain-qt6-dev gnome-keyring dbus-daemon
    libprotobuf-dev protobuf-compiler
    xvfb xauth clang-format
    clang-14 libclang-rt-14-dev llvm-14
    dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
