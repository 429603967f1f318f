#!/bin/sh
# Host packages for the Windows build: the mingw-w64 cross compilers the prebuilt
# toolchain (../shared/windows-sdk, unpacked to /opt/tarnwick-windows-sdk) was made
# with, Debian's Qt and protobuf host tools, and Wine, Xvfb and NSIS to run the tests
# and build the installer (librsvg2-bin and python3 make its icon); dpkg-dev, make
# and a native C++ compiler for scripts/windows-sdk.sh (apt-get source; icu-devtools'
# icupkg and genccode pack ICU's UTS #46 data); openssl for the end-to-end check's
# certificates; xdotool, x11-apps (xwd) and netpbm for scripts/windows-screenshot.sh.
#
# Building the toolchain itself from source (scripts/windows-sdk-base.sh) also needs
# qt6-base-dev (the CMake files of Qt's host tools, which QT_HOST_PATH points at),
# perl (OpenSSL's Configure), and googletest and rapidjson-dev (the sources and
# headers it cross-builds and copies). When all are installed already it asks apt
# nothing, so a CI run spends no time here.
set -eu
# Through sudo when not run as root, as scripts/install-deps.sh does.
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
packages="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    libz-mingw-w64-dev qt6-base-dev-tools protobuf-compiler cmake ninja-build pkg-config
    wine64 xvfb nsis librsvg2-bin python3 xdotool x11-apps netpbm dpkg-dev make g++ openssl
    icu-devtools qt6-base-dev perl googletest rapidjson-dev"
# shellcheck disable=SC2086 # one word a package
if dpkg-query -W -f '${db:Status-Status}\n' $packages 2>/dev/null | grep -qv '^installed$' ||
    [ "$(dpkg-query -W -f '${db:Status-Status}\n' $packages 2>/dev/null | wc -l)" -ne \
        "$(echo $packages | wc -w)" ]; then
    $sudo apt-get update
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y $packages
fi
