# Sourced by the Windows toolchain scripts: makes apt know Debian 12's source
# packages. ensure_deb_src PACKAGE VERSION adds deb-src entries for bookworm (and its
# security updates) and runs apt-get update, through sudo when not run as root, unless
# apt already knows PACKAGE at VERSION.
ensure_deb_src() {
    if apt-cache showsrc "$1" 2>/dev/null | grep -q "^Version: $2\$"; then
        return
    fi
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'EOF'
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
    $sudo apt-get update -qq
}
