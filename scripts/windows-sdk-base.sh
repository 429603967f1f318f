#!/usr/bin/env bash
# Builds the Windows toolchain itself from Debian 12's own source packages: Qt 6
# (qtbase), OpenSSL, curl, protobuf, GoogleTest, libidn2, and the cpp-httplib and
# RapidJSON headers, cross-built for x86_64-w64-mingw32 with the posix thread model.
# It makes the same prefix that the prebuilt archive (../shared/windows-sdk) holds,
# for a machine that does not have that archive, or when the archive's MANIFEST
# names other versions than the ones below.
#
# The prefix is ~/.cache/tarnwick/windows-sdk-base-<hash>/, where <hash> covers the
# source versions and the build steps as written here, so a changed recipe builds
# afresh; ~/.cache/tarnwick/windows-sdk-base-current links to it. Each component
# leaves a stamp in <prefix>/share/tarnwick-windows-sdk/stamps/ once installed and is
# skipped on the next run. The prefix path is written into Qt's, CMake's and
# pkg-config's files, so it cannot be moved afterwards.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/windows-sdk-base.sh [--jobs N] [--print-prefix] [--check-manifest FILE] [--help]

Cross-builds the Windows (x86_64-w64-mingw32) toolchain from Debian 12's source
packages (apt-get source; GoogleTest from /usr/src/googletest, RapidJSON from
rapidjson-dev):
  qt6-base 6.4.2, openssl 3.0.20, curl 7.88.1, protobuf 3.21.12, googletest 1.12.1,
  libidn2 2.3.3, cpp-httplib 0.11.4 (header), rapidjson 1.1.0 (headers)
into ~/.cache/tarnwick/windows-sdk-base-<hash>/ (linked as windows-sdk-base-current;
TARNWICK_CACHE replaces ~/.cache/tarnwick), with its CMake toolchain file at
share/tarnwick-windows-sdk/mingw-w64-posix.cmake and a MANIFEST beside it. What is
already installed there is skipped. Host packages: scripts/install-windows-deps.sh.

It adds deb-src entries for bookworm (/etc/apt/sources.list.d/debian-src.sources)
and runs apt-get update when the source packages are not known to apt; both need
root.

  --jobs N               parallel build jobs (default: nproc)
  --print-prefix         print the prefix this recipe builds into and exit
  --check-manifest FILE  exit 0 when FILE (a toolchain MANIFEST) names the same
                         source versions as this recipe, 1 when it does not
EOF
}

host=x86_64-w64-mingw32
# Source package versions (Debian 12), in build order. googletest and rapidjson are
# the installed googletest and rapidjson-dev packages.
components=(openssl curl protobuf googletest libidn2 cpp-httplib rapidjson qt6-base)
declare -A version=(
    [qt6-base]=6.4.2+dfsg-10
    [openssl]=3.0.20-1~deb12u2
    [curl]=7.88.1-10+deb12u15
    [protobuf]=3.21.12-3+deb12u1
    [googletest]=1.12.1-0.2
    [libidn2]=2.3.3-1
    [cpp-httplib]=0.11.4+ds-1+deb12u1
    [rapidjson]=1.1.0+dfsg2-7.1
)
cache=${TARNWICK_CACHE:-$HOME/.cache/tarnwick}

jobs=$(nproc)
print_prefix=0
while [ $# -gt 0 ]; do
    case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --print-prefix) print_prefix=1; shift ;;
    --check-manifest)
        # A MANIFEST lists each component as "  <name>  <version>  <how built>".
        for name in "${components[@]}"; do
            if ! grep -Eq "^  $name +${version[$name]//+/\\+}( |$)" "$2"; then
                echo "windows-sdk-base.sh: $2 does not list $name ${version[$name]}" >&2
                exit 1
            fi
        done
        exit 0
        ;;
    --help | -h) usage; exit 0 ;;
    *) echo "windows-sdk-base.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
    esac
done

# The CMake toolchain file every CMake build below uses, and the one the project's
# windows preset includes (cmake/windows-toolchain.cmake).
write_toolchain() {
    local prefix=$1
    mkdir -p "$prefix/share/tarnwick-windows-sdk"
    cat >"$prefix/share/tarnwick-windows-sdk/mingw-w64-posix.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# CMake configure, build and install of source $1 in $2 into $3, with options $4...
cmake_build() {
    local src=$1 work=$2 prefix=$3
    shift 3
    cmake -S "$src" -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/share/tarnwick-windows-sdk/mingw-w64-posix.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
    cmake --build "$work" -j "$jobs" >/dev/null
    cmake --install "$work" >/dev/null
}

build_openssl() {
    local src=$1 work=$2 prefix=$3
    mkdir -p "$work"
    # install_ssldirs adds ssl/openssl.cnf, which openssl.exe reads.
    (cd "$work" &&
        "$src/Configure" mingw64 --cross-compile-prefix=$host- no-tests shared \
            --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >/dev/null &&
        make -j "$jobs" build_sw >/dev/null &&
        make install_sw install_ssldirs >/dev/null)
}

build_curl() {
    # TLS through OpenSSL, whose CURLSSLOPT_NATIVE_CA reads the Windows certificate
    # store; no built-in CA bundle or path, so the program always says which it uses.
    cmake_build "$@" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
        -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$3" \
        -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_protobuf() {
    # The libraries only: the generated code comes from Debian's host protoc.
    cmake_build "$@" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
        -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF \
        -Dprotobuf_WITH_ZLIB=OFF
}

build_googletest() {
    cmake_build "$@" -DBUILD_GMOCK=ON -DBUILD_SHARED_LIBS=OFF
}

build_libidn2() {
    local src=$1 work=$2 prefix=$3
    # No libunistring is built for Windows, so configure uses its bundled subset.
    mkdir -p "$work"
    (cd "$work" &&
        "$src/configure" --host=$host --prefix="$prefix" --disable-nls --disable-doc \
            --enable-static --enable-shared >/dev/null &&
        make -j "$jobs" >/dev/null && make install >/dev/null)
}

build_cpp-httplib() {
    local src=$1 prefix=$3
    # Debian's libcpp-httplib-dev splits the header into a .so; the Windows build
    # uses the source package's single header, with OpenSSL and zlib switched on.
    install -D -m 644 "$src/httplib.h" "$prefix/include/httplib.h"
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only, Windows)
Version: ${version[cpp-httplib]%%+*}
Requires: openssl zlib
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
EOF
}

build_rapidjson() {
    local prefix=$3
    mkdir -p "$prefix/include" "$prefix/lib/cmake/RapidJSON"
    cp -r /usr/include/rapidjson "$prefix/include/"
    # Debian's config names /usr/include; this one finds the headers beside it.
    sed 's|^set(RAPIDJSON_INCLUDE_DIRS .*|get_filename_component(RAPIDJSON_INCLUDE_DIRS "${RAPIDJSON_CMAKE_DIR}/../../../include" ABSOLUTE)\nset(RapidJSON_INCLUDE_DIRS "${RAPIDJSON_INCLUDE_DIRS}")|' \
        /usr/share/cmake/RapidJSON/RapidJSONConfig.cmake \
        >"$prefix/lib/cmake/RapidJSON/RapidJSONConfig.cmake"
    cp /usr/share/cmake/RapidJSON/RapidJSONConfigVersion.cmake "$prefix/lib/cmake/RapidJSON/"
}

build_qt6-base() {
    # No OpenGL, network, SQL, printing or D-Bus; no tablet support, because
    # Debian's source drops the bundled wintab.h it needs. Qt's own zlib, pcre2,
    # harfbuzz, freetype, png and jpeg are built in; Debian's qt6-base-dev-tools gives
    # the host tools (moc, rcc, uic).
    cmake_build "$@" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_network=OFF -DFEATURE_sql=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_system_zlib=OFF
}

# The prefix's name: the versions and every build step as written here.
recipe=$( (
    echo "$host"
    for name in "${components[@]}"; do echo "$name ${version[$name]}"; done
    declare -f write_toolchain cmake_build
    for name in "${components[@]}"; do declare -f "build_$name"; done
) | sha256sum | cut -c1-12)
prefix=$cache/windows-sdk-base-$recipe
if [ $print_prefix = 1 ]; then
    echo "$prefix"
    exit 0
fi

for tool in $host-g++-posix $host-windres cmake ninja make /usr/lib/qt6/libexec/moc protoc; do
    if ! command -v "$tool" >/dev/null; then
        echo "windows-sdk-base.sh: $tool is missing; run scripts/install-windows-deps.sh" >&2
        exit 1
    fi
done
for pkg in googletest rapidjson-dev; do
    installed=$(dpkg-query -W -f '${Version}' $pkg 2>/dev/null || true)
    want=${version[${pkg%-dev}]}
    if [ "$installed" != "$want" ]; then
        echo "windows-sdk-base.sh: $pkg ${installed:-is not installed}, this recipe needs $want" >&2
        exit 1
    fi
done

# ensure_deb_src PACKAGE VERSION
. "$(dirname "$(readlink -f "$0")")/debian-src.sh"

# Prints the source folder of component $1, unpacking its source package first.
source_of() {
    local name=$1 v=${version[$1]}
    case $name in
    googletest) echo /usr/src/googletest; return ;;
    rapidjson) echo /usr/include/rapidjson; return ;;
    esac
    local dir=$cache/src/$name-${v%-*}
    if [ ! -d "$dir" ]; then
        mkdir -p "$cache/src"
        ensure_deb_src qt6-base "${version[qt6-base]}"
        if ! (cd "$cache/src" && apt-get source -qq "$name=$v" >&2) || [ ! -d "$dir" ]; then
            echo "windows-sdk-base.sh: apt-get source $name=$v failed" >&2
            exit 1
        fi
    fi
    echo "$dir"
}

stamps=$prefix/share/tarnwick-windows-sdk/stamps
mkdir -p "$stamps"
write_toolchain "$prefix"
for name in "${components[@]}"; do
    if [ "$(cat "$stamps/$name" 2>/dev/null)" = "${version[$name]}" ]; then
        echo "windows-sdk-base.sh: $name already in $prefix"
        continue
    fi
    src=$(source_of "$name")
    work=$cache/build/base-$recipe/$name
    rm -rf "$work"
    start=$(date +%s)
    "build_$name" "$src" "$work" "$prefix"
    echo "${version[$name]}" >"$stamps/$name"
    echo "windows-sdk-base.sh: $name built in $(($(date +%s) - start)) s on $jobs jobs"
done
rm -rf "$cache/build/base-$recipe"

# A MANIFEST of the same shape as the prebuilt archive's, beside the toolchain file.
{
    echo "Tarnwick Windows toolchain, built by scripts/windows-sdk-base.sh (recipe $recipe)"
    echo "prefix      $prefix"
    echo "target      $host, posix thread model"
    echo "made on     $(. /etc/os-release && echo "$PRETTY_NAME"), from Debian's own source packages"
    echo
    echo "CMake toolchain file inside: share/tarnwick-windows-sdk/mingw-w64-posix.cmake"
    echo
    echo "Contents (source package, version, how built: see build_<name> in the script):"
    for name in "${components[@]}"; do
        printf '  %-11s %s\n' "$name" "${version[$name]}"
    done
} >"$prefix/share/tarnwick-windows-sdk/MANIFEST"
ln -sfn "$prefix" "$cache/windows-sdk-base-current"
echo "windows-sdk-base.sh: ready in $prefix"
