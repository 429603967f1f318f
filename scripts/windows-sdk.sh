#!/usr/bin/env bash
# Builds the parts of the Windows toolchain that the prebuilt archive
# (../shared/windows-sdk, unpacked to /opt/tarnwick-windows-sdk) lacks: ICU's
# common library with the UTS #46 data (the canonical host names), cross-built for
# x86_64-w64-mingw32 from Debian 12's own source package. (The keychain on Windows
# is the Credential Manager, reached directly: no QtKeychain.)
#
# It goes into a prefix of their own, ~/.cache/tarnwick/windows-sdk-<hash>/, where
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
  icu 72.1         its common library alone (source/common/*.cpp), static, with
                   the one data item host names need, the UTS #46 mapping
                   (uts46.nrm), built in as C by Debian's icupkg and genccode
into ~/.cache/tarnwick/windows-sdk-<hash>/ (linked as windows-sdk-current), skipping
what is already built. When /opt/tarnwick-windows-sdk is not unpacked, or the
archive's MANIFEST (TARNWICK_WINDOWS_SDK_MANIFEST, default ../shared/windows-sdk/MANIFEST)
names other versions, scripts/windows-sdk-base.sh first builds the toolchain itself
(Qt, OpenSSL, curl, protobuf, GoogleTest, libidn2) from source into a prefix of its own.

It adds deb-src entries for bookworm (/etc/apt/sources.list.d/debian-src.sources)
and runs apt-get update when the source packages are not known to apt; both need
root. If the source package cannot be downloaded, a tarball of the same release
may be given instead: TARNWICK_ICU_TARBALL=/path/icu4c-72_1-src.tgz.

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
    # Host names need only ICU's common library (UTS #46 through uidna_openUTS46;
    # ICU 72 compiles the character properties, case, bidi and NFC data into it) and
    # one data item, the UTS #46 mapping (uts46.nrm). So no native build, no tools,
    # no i18n library: Debian's host icupkg and genccode (icu-devtools, the same
    # 72.1) pack that item into a package of its own and write it out as C, which is
    # linked in as ICU's common data (icudt72_dat), and source/common/*.cpp is
    # compiled as one static library with the flags ICU's own build gives it.
    mkdir -p "$work/data" "$work/obj" "$prefix/lib/pkgconfig" "$prefix/include"
    cp "$src/source/data/in/uts46.nrm" "$work/data/"
    echo uts46.nrm >"$work/data/list.txt"
    icupkg -tl -s "$work/data" -a "$work/data/list.txt" new "$work/data/icudt72l.dat"
    genccode -q -d "$work/data" --skip-dll-export "$work/data/icudt72l.dat"
    # genccode names the array after the file (icudt72l_dat); ICU looks for icudt72_dat.
    sed -i 's/} icudt72l_dat=/} icudt72_dat=/' "$work/data/icudt72l_dat.c"
    grep -q '} icudt72_dat=' "$work/data/icudt72l_dat.c" || return 1
    local cxx=$host-g++-posix cc=$host-gcc-posix
    local flags="-O2 -w -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION -DU_ATTRIBUTE_DEPRECATED="
    # One compiler a file, $jobs at a time; any failure fails the build.
    (cd "$src/source/common" && ls -- *.cpp) |
        xargs -P "$jobs" -I{} sh -c "$cxx -std=c++17 $flags -I$src/source/common \
            -c $src/source/common/{} -o $work/obj/{}.o" || return 1
    $cc -O2 -I"$src/source/common" -c "$work/data/icudt72l_dat.c" -o "$work/data/icudt72l_dat.o"
    rm -f "$prefix/lib/libicuuc.a" "$prefix/lib/libicudata.a"
    $host-ar rcs "$prefix/lib/libicuuc.a" "$work"/obj/*.o
    $host-ar rcs "$prefix/lib/libicudata.a" "$work/data/icudt72l_dat.o"
    rm -rf "$prefix/include/unicode"
    cp -r "$src/source/common/unicode" "$prefix/include/"
    cat >"$prefix/lib/pkgconfig/icu-uc.pc" <<EOF
prefix=$prefix
Name: icu-uc
Description: ICU 72 common library, static, with the UTS #46 data built in
Version: 72.1
Cflags: -I\${prefix}/include -DU_STATIC_IMPLEMENTATION
Libs: -L\${prefix}/lib -licuuc -licudata -ladvapi32
EOF
}

# Without the prebuilt toolchain, or when its MANIFEST names other source versions
# than scripts/windows-sdk-base.sh builds, that script builds the toolchain from
# source and the add-ons build on its prefix. TARNWICK_WINDOWS_SDK names a toolchain
# prefix to build on instead. A prefix other than the prebuilt one joins the
# add-ons' hash, since they are built with its compilers and flags.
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

# The prefix's name: the source version and the build step as written here.
recipe=$( (echo "$icu_version $host$sdk_tag"; declare -f build_icu) |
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

# ensure_deb_src PACKAGE VERSION
. "$(dirname "$(readlink -f "$0")")/debian-src.sh"

# Unpacks source package $1 at version $2 into $cache/src and prints its folder.
fetch_source() {
    local name=$1 version=$2 upstream=${2%-*}
    local dir=$cache/src/$name-$upstream
    if [ ! -d "$dir" ]; then
        mkdir -p "$cache/src"
        ensure_deb_src icu "$icu_version"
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
    for tool in icupkg genccode; do
        command -v $tool >/dev/null ||
            { echo "windows-sdk.sh: no $tool; run scripts/install-windows-deps.sh" >&2; exit 1; }
    done
    src=$(fetch_source icu "$icu_version")
    rm -rf "$cache/build/icu"
    timed icu build_icu "$src" "$cache/build/icu" "$prefix"
else
    echo "windows-sdk.sh: icu already in $prefix"
fi
ln -sfn "$prefix" "$cache/windows-sdk-current"
echo "windows-sdk.sh: ready in $prefix"
