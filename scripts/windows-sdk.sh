#!/usr/bin/env bash
# Builds the parts of the Windows toolchain that the prebuilt archive
# (../shared/windows-sdk, unpacked to /opt/tarnwick-windows-sdk) lacks: ICU (the
# canonical host names' UTS #46) and QtKeychain (the Windows Credential Manager),
# cross-built for x86_64-w64-mingw32 from Debian 12's own source packages.
#
# They go into a prefix of their own, ~/.cache/tarnwick/windows-sdk-<hash>/, where
# <hash> covers the source versions and the build steps below, so a changed recipe
# builds afresh and an unchanged one is skipped; ~/.cache/tarnwick/windows-sdk-current
# links to it, and cmake/windows-toolchain.cmake finds it there. The archive's own
# prefix is never written to.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/windows-sdk.sh [--jobs N] [--print-prefix] [--prebuilt-sha256] [--help]

Cross-builds for Windows (x86_64-w64-mingw32) what the prebuilt toolchain in
/opt/tarnwick-windows-sdk does not hold, from Debian 12's source packages:
  icu 72.1         native build first (its tools), then the cross build with
                   --with-cross-build; libicuuc and a data DLL holding only the
                   UTS #46 mapping (uts46.nrm) that host names need
  qtkeychain 0.13.2 CMake against the toolchain's Qt 6, Credential Manager backend
into ~/.cache/tarnwick/windows-sdk-<hash>/ (linked as windows-sdk-current), skipping
what is already built. When /opt/tarnwick-windows-sdk is not unpacked, or the
archive's MANIFEST (TARNWICK_WINDOWS_SDK_MANIFEST, default ../shared/windows-sdk/MANIFEST)
names other versions, scripts/windows-sdk-base.sh first builds the toolchain itself
(Qt, OpenSSL, curl, protobuf, GoogleTest, libidn2) from source into a prefix of its own.

It adds deb-src entries for bookworm (/etc/apt/sources.list.d/debian-src.sources)
and runs apt-get update when the source packages are not known to apt; both need
root. If a source package cannot be downloaded, a tarball of the same release
may be given instead: TARNWICK_QTKEYCHAIN_TARBALL=/path/qtkeychain-0.13.2.tar.gz.

  --jobs N        parallel build jobs (default: nproc)
  --print-prefix  print the prefix this recipe builds into and exit
  --prebuilt-sha256  print the SHA-256 of the prebuilt archive it builds on and exit
EOF
}

sdk=/opt/tarnwick-windows-sdk
# The prebuilt archive this recipe builds on (../shared/windows-sdk/MANIFEST).
prebuilt_sha256=c5f826ace074cb4337e8159b23682b8a1ceeff7d965005fc09812eab53b04123
host=x86_64-w64-mingw32
icu_version=72.1-3+deb12u1
qtkeychain_version=0.13.2-5
cache=${TARNWICK_CACHE:-$HOME/.cache/tarnwick}

jobs=$(nproc)
print_prefix=0
while [ $# -gt 0 ]; do
    case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --print-prefix) print_prefix=1; shift ;;
    --prebuilt-sha256) echo "$prebuilt_sha256"; exit 0 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "windows-sdk.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
    esac
done


build_icu() {
    local src=$1 work=$2 prefix=$3
    # The cross build runs ICU's tools from a native build of the same source. The
    # data folder's list is written before the rule that makes its folder has run
    # when make runs in parallel, so both builds make it first.
    mkdir -p "$work/native" "$work/cross"
    (cd "$work/native" &&
        "$src/source/configure" --disable-tests --disable-samples --disable-extras \
            --disable-layoutex --disable-icuio --with-data-packaging=archive >/dev/null &&
        mkdir -p data/out/tmp data/out/build && make -j "$jobs" >/dev/null)
    # Host names need only the UTS #46 normalisation data (the NFC data and the
    # character properties are compiled into libicuuc), so the data DLL holds that
    # one item: a 146 KB DLL in place of about 30 MB.
    local native=$work/native
    mkdir -p "$work/data"
    LD_LIBRARY_PATH=$native/lib "$native/bin/icupkg" -d "$work/data" -x uts46.nrm \
        "$src/source/data/in/icudt72l.dat"
    echo uts46.nrm >"$work/data/list.txt"
    LD_LIBRARY_PATH=$native/lib "$native/bin/icupkg" -tl -s "$work/data" \
        -a "$work/data/list.txt" new "$work/data/icudt72l.dat"
    (cd "$work/cross" &&
        CC=$host-gcc-posix CXX=$host-g++-posix \
            "$src/source/configure" --host=$host --with-cross-build="$native" \
            --prefix="$prefix" --disable-tests --disable-samples --disable-extras \
            --disable-layoutex --disable-icuio --disable-tools \
            --with-data-packaging=library >/dev/null &&
        mkdir -p data/out/tmp data/out/build &&
        make -j "$jobs" ICUDATA_SOURCE_ARCHIVE="$work/data/icudt72l.dat" >/dev/null &&
        make install ICUDATA_SOURCE_ARCHIVE="$work/data/icudt72l.dat" >/dev/null)
}

build_qtkeychain() {
    local src=$1 work=$2 prefix=$3
    cmake -S "$src" -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE=$sdk/share/tarnwick-windows-sdk/mingw-w64-posix.cmake \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF \
        -DBUILD_SHARED_LIBS=ON -DUSE_CREDENTIAL_STORE=ON >/dev/null
    cmake --build "$work" -j "$jobs" >/dev/null
    cmake --install "$work" >/dev/null
}

# Without the prebuilt toolchain, or when its MANIFEST names other source versions
# than scripts/windows-sdk-base.sh builds, that script builds the toolchain from
# source and the add-ons build on its prefix. TARNWICK_WINDOWS_SDK names a toolchain
# prefix to build on instead. A prefix other than the prebuilt one joins the
# add-ons' hash, since QtKeychain links against its Qt.
base=$(dirname "$(readlink -f "$0")")/windows-sdk-base.sh
manifest=${TARNWICK_WINDOWS_SDK_MANIFEST:-$(dirname "$(readlink -f "$0")")/../../shared/windows-sdk/MANIFEST}
build_base=0
sdk_tag=
if [ -n "${TARNWICK_WINDOWS_SDK:-}" ]; then
    sdk=$(readlink -f "$TARNWICK_WINDOWS_SDK")
    sdk_tag=" $sdk"
elif [ ! -f $sdk/share/tarnwick-windows-sdk/mingw-w64-posix.cmake ] ||
    { [ -f "$manifest" ] && ! "$base" --check-manifest "$manifest"; }; then
    build_base=1
    sdk=$("$base" --jobs "$jobs" --print-prefix)
    sdk_tag=" $sdk"
fi

# The prefix's name: the source versions and the two build steps as written here.
recipe=$( (echo "$icu_version $qtkeychain_version $host$sdk_tag"; declare -f build_icu build_qtkeychain) |
    sha256sum | cut -c1-12)
prefix=$cache/windows-sdk-$recipe
if [ $print_prefix = 1 ]; then
    echo "$prefix"
    exit 0
fi

if [ $build_base = 1 ]; then
    "$base" --jobs "$jobs"
elif [ ! -f $sdk/share/tarnwick-windows-sdk/mingw-w64-posix.cmake ]; then
    echo "windows-sdk.sh: no toolchain in $sdk" >&2
    exit 1
fi

ensure_deb_src() {
    if apt-cache showsrc icu 2>/dev/null | grep -q "^Version: $icu_version"; then
        return
    fi
    cat >/etc/apt/sources.list.d/debian-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq
}

# Unpacks source package $1 at version $2 into $cache/src and prints its folder.
fetch_source() {
    local name=$1 version=$2 upstream=${2%-*}
    local dir=$cache/src/$name-$upstream
    if [ ! -d "$dir" ]; then
        mkdir -p "$cache/src"
        ensure_deb_src
        if ! (cd "$cache/src" && apt-get source -qq "$name=$version" >&2); then
            local var=TARNWICK_${name^^}_TARBALL
            local tarball=${!var:-}
            if [ -z "$tarball" ]; then
                echo "windows-sdk.sh: apt-get source $name failed; give $var" >&2
                exit 1
            fi
            mkdir -p "$dir"
            tar -xzf "$tarball" -C "$dir" --strip-components=1
        fi
    fi
    echo "$dir"
}

timed() {
    local name=$1 start
    shift
    start=$(date +%s)
    "$@"
    echo "windows-sdk.sh: $name built in $(($(date +%s) - start)) s on $jobs jobs"
}

mkdir -p "$prefix"
if [ ! -f "$prefix/lib/pkgconfig/icu-uc.pc" ]; then
    src=$(fetch_source icu "$icu_version")
    rm -rf "$cache/build/icu"
    timed icu build_icu "$src" "$cache/build/icu" "$prefix"
else
    echo "windows-sdk.sh: icu already in $prefix"
fi
if [ ! -f "$prefix/lib/cmake/Qt6Keychain/Qt6KeychainConfig.cmake" ]; then
    src=$(fetch_source qtkeychain "$qtkeychain_version")
    rm -rf "$cache/build/qtkeychain"
    timed qtkeychain build_qtkeychain "$src" "$cache/build/qtkeychain" "$prefix"
else
    echo "windows-sdk.sh: qtkeychain already in $prefix"
fi
ln -sfn "$prefix" "$cache/windows-sdk-current"
echo "windows-sdk.sh: ready in $prefix"
