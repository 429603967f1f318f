#!/bin/sh
# Installs Tarnwick-<version>-setup.exe silently under Wine into a scratch folder,
# checks the files, the Start menu entry and the registry entries, runs the installed
# tarnwick-cli.exe, uninstalls silently and checks that all of it is gone; then
# unpacks the portable zip and runs its program. No WINEPATH: the installed folder
# must hold every DLL itself. Every Wine call has a time limit.
#
# test-windows-installer.sh SETUP.exe PORTABLE.zip VERSION  (DISPLAY: an X server,
# since a Wine program started without one may hang; WINEPREFIX: the Wine prefix)
set -eu
setup=$(realpath "$1") zip=$(realpath "$2") version=$3
unset WINEPATH
export WINEDEBUG=-all
: "${DISPLAY:?start Xvfb and set DISPLAY first}"

fail() { echo "FAIL: $*" >&2; exit 1; }
wine_run() { # time limit in seconds, then the command
    limit=$1; shift
    timeout -k 10 "$limit" "$@"
}

scratch=$(mktemp -d /tmp/tarnwick-installer.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# No space in it: wine quotes an argument with one, and NSIS reads /D= only unquoted.
dir="$scratch/Tarnwick"
windir=$(wine_run 60 winepath -w "$dir" 2>/dev/null | tr -d '\r')
[ -n "$windir" ] || fail "winepath gave no Windows path for $dir"
prefix=${WINEPREFIX:-$HOME/.wine}
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnwick.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick'

# NSIS takes /D= last.
wine_run 120 wine "$setup" /S "/D=$windir" || fail "the installer exited $?"
wine_run 60 wineserver -w || true
for f in tarnwick.exe tarnwick-cli.exe uninstall.exe Qt6Core.dll Qt6Widgets.dll \
         libcurl.dll libssl-3-x64.dll \
         libstdc++-6.dll libwinpthread-1.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll; do
    [ -f "$dir/$f" ] || fail "not installed: $f"
done
[ -f "$menu" ] || fail "no Start menu entry $menu"
# The window opens no console; the command line is a console program; both say
# their version in the resource Explorer shows.
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p'; }
[ "$(subsystem "$dir/tarnwick.exe")" = "(Windows GUI)" ] || fail "tarnwick.exe is not a GUI program"
[ "$(subsystem "$dir/tarnwick-cli.exe")" = "(Windows CUI)" ] || fail "tarnwick-cli.exe is not a console program"
for exe in tarnwick.exe tarnwick-cli.exe; do
    strings -el "$dir/$exe" | grep -A1 -x ProductVersion | grep -qx "$version" ||
        fail "$exe has no ProductVersion $version resource"
done
wine_run 60 wine reg query "$key" /v DisplayVersion >"$scratch/reg.txt" 2>&1 ||
    fail "no uninstall entry $key"
grep -q "$version" "$scratch/reg.txt" || fail "the uninstall entry does not say $version"
for ext in .txt .csv; do
    wine_run 60 wine reg query "HKLM\\Software\\Classes\\$ext\\OpenWithProgids" \
        /v Tarnwick.UrlList >/dev/null 2>&1 || fail "no Open with entry for $ext"
done

wine_run 120 wine "$dir/tarnwick-cli.exe" --version >"$scratch/version.txt" 2>&1 ||
    fail "the installed tarnwick-cli.exe --version exited $?: $(cat "$scratch/version.txt")"
out=$(tr -d '\r' <"$scratch/version.txt")
case $out in *"$version"*) ;; *) fail "--version said: $out" ;; esac

# The uninstaller copies itself away and runs from there: wait for the prefix's
# programs to end. Results a run left in the folder are the user's and stay.
mkdir "$dir/Result_2026-01-05"
echo "http://a.example/" >"$dir/Result_2026-01-05/good.txt"
wine_run 120 wine "$dir/uninstall.exe" /S || fail "the uninstaller exited $?"
wine_run 120 wineserver -w || true
[ -f "$dir/Result_2026-01-05/good.txt" ] || fail "the uninstaller removed the user's results"
left=$(cd "$dir" && find . -mindepth 1 ! -path './Result_2026-01-05*')
[ -z "$left" ] || fail "left behind: $(echo "$left" | head -20)"
[ ! -e "$menu" ] || fail "the Start menu entry is left"
if wine_run 60 wine reg query "$key" >/dev/null 2>&1; then
    fail "the uninstall entry is left"
fi
for ext in .txt .csv; do
    if wine_run 60 wine reg query "HKLM\\Software\\Classes\\$ext\\OpenWithProgids" \
        /v Tarnwick.UrlList >/dev/null 2>&1; then
        fail "the Open with entry for $ext is left"
    fi
done

# The portable zip: unpacked anywhere, the program runs from its own folder.
mkdir "$scratch/portable"
(cd "$scratch/portable" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
portable=$(find "$scratch/portable" -name tarnwick-cli.exe | head -1)
[ -n "$portable" ] || fail "no tarnwick-cli.exe in $zip"
[ -f "$(dirname "$portable")/platforms/qwindows.dll" ] || fail "no platforms/qwindows.dll in $zip"
wine_run 120 wine "$portable" --help >"$scratch/help.txt" 2>&1 ||
    fail "the zip's tarnwick-cli.exe --help exited $?: $(cat "$scratch/help.txt")"
help=$(tr -d '\r' <"$scratch/help.txt")
case $help in *--check*) ;; *) fail "--help said: $help" ;; esac
echo "installer and zip: OK"
