#!/usr/bin/env bash
# Proves the package on a clean Debian 12: makes a minimal root with
# debootstrap (cached), installs the package there with apt as a user would,
# runs the installed program headless (--version, then --demo in a private
# network namespace with a page client watching), installs it a second time
# over the first, purges it and checks that none of its files remain.
#
# Usage: sudo scripts/check-package.sh [dist/qzumusickyrexplug_<version>_<arch>.deb]
#   (default: the newest package in dist/)
# KYREX_DEBIAN_MIRROR   the archive (http://deb.debian.org/debian)
# KYREX_CHECK_CACHE     where the bootstrapped root and apt's downloads are kept
#                       between runs (~/.cache/qzumusickyrexplug/check-package)
set -euo pipefail
cd "$(dirname "$0")/.."
name=qzumusickyrexplug
mirror="${KYREX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
cache="${KYREX_CHECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/$name/check-package}"
suite=bookworm
user_id=4242

fail() { echo "check-package.sh: $*" >&2; exit 1; }
step() { echo "== $* ($(( $(date +%s) - started )) s)"; }
started=$(date +%s)

# What is missing is said before anything is made.
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot, mounts and a network namespace): run it with sudo"
deb="${1:-$(ls -t dist/"$name"_*.deb 2>/dev/null | head -n1 || true)}"
[ -n "$deb" ] && [ -f "$deb" ] || fail "no package to check: run scripts/package.sh first, or name the .deb"
for tool in debootstrap chroot unshare ip python3 dpkg-deb; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh --package"
done
python3 - "$mirror/dists/$suite/Release" 2>/dev/null <<'PY' || fail "the Debian archive $mirror cannot be reached (network or KYREX_DEBIAN_MIRROR)"
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=20).read(64)
PY
version=$(dpkg-deb -f "$deb" Version)

# The base root: made once, kept as a tar file that appears only when the
# bootstrap has finished, so a failed or interrupted run leaves no half-made
# root to be used next time.
mkdir -p "$cache/apt-archives/partial"
base="$cache/$suite-minbase.tar"
if [ ! -f "$base" ]; then
    step "bootstrapping Debian 12 (minbase) from $mirror into the cache"
    fresh=$(mktemp -d "$cache/bootstrap.XXXXXX")
    trap 'rm -rf "$fresh"' EXIT
    debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
        tail -n 20 "$cache/debootstrap.log" >&2
        fail "debootstrap failed (log: $cache/debootstrap.log); nothing was kept"
    }
    rm -rf "$fresh"/var/cache/apt/archives/*.deb
    tar -C "$fresh" -cf "$base.partial" .
    mv "$base.partial" "$base"
    rm -rf "$fresh"
    trap - EXIT
fi

root=$(mktemp -d "$cache/root.XXXXXX")
cleanup() {
    for m in var/cache/apt/archives dev/shm dev/pts proc; do
        mountpoint -q "$root/$m" && umount -l "$root/$m"
    done
    # Never remove a folder that still has something mounted below it.
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
        echo "check-package.sh: $root still has mounts; left in place" >&2
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT
step "unpacking the clean root"
tar -C "$root" -xf "$base"
# The root folder of a system: everyone may enter it (the tar file keeps the
# private mode of the folder it was made in).
chmod 0755 "$root"
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
# What a user's session gives: a home and a private runtime folder.
in_root useradd -m -u "$user_id" -s /bin/bash kyrex
install -d -m 0700 -o "$user_id" -g "$user_id" "$root/run/user/$user_id"
as_user() {
    chroot --userspec="$user_id:$user_id" "$root" env -i PATH=/usr/bin:/bin HOME=/home/kyrex \
        XDG_RUNTIME_DIR="/run/user/$user_id" LANG=C.UTF-8 "$@"
}

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$root/tmp/install.log" 2>&1 || {
    tail -n 30 "$root/tmp/install.log" >&2; fail "apt-get install failed"
}
in_root dpkg-query -L "$name" | sort >"$root/tmp/package-files"

step "$name --version"
out=$(as_user "$name" --version)
echo "$out"
[ "$out" = "QZuMusicKyrexPlug $version" ] || fail "--version printed '$out', not 'QZuMusicKyrexPlug $version'"

step "$name --demo in a private network namespace, with a page client"
unshare -n -- bash -c '
    ip link set lo up
    "$@" --demo >/tmp/kyrex-check-demo.log 2>&1 &
    program=$!
    status=0
    /usr/bin/python3 scripts/check_package_client.py || status=$?
    kill -TERM "$program" 2>/dev/null; wait "$program" 2>/dev/null || true
    exit $status
' check chroot --userspec="$user_id:$user_id" "$root" env -i PATH=/usr/bin:/bin HOME=/home/kyrex \
    XDG_RUNTIME_DIR="/run/user/$user_id" LANG=C.UTF-8 "$name" || {
    cat /tmp/kyrex-check-demo.log >&2; fail "the installed demo did not serve the page and light it"
}
rm -f /tmp/kyrex-check-demo.log
[ -z "$(ls -A "$root/home/kyrex/.local/share/applications" 2>/dev/null)" ] ||
    fail "the installed program registered a desktop entry in the user's folder"

step "a second install over the first"
in_root apt-get install -y -qq --reinstall "/tmp/$(basename "$deb")" >"$root/tmp/install.log" 2>&1 || {
    tail -n 30 "$root/tmp/install.log" >&2; fail "installing again over the first install failed"
}
[ "$(as_user "$name" --version)" = "QZuMusicKyrexPlug $version" ] || fail "--version after the second install"

step "apt-get purge $name"
in_root apt-get purge -y -qq "$name" >/dev/null
left=()
while read -r path; do
    [ "$path" = "/." ] && continue
    if [ -d "$root$path" ]; then
        # A folder of the package's own (named after it) must go; shared
        # folders such as /usr/bin stay.
        case "$path" in *"$name"*) left+=("$path/") ;; esac
    elif [ -e "$root$path" ] || [ -L "$root$path" ]; then
        left+=("$path")
    fi
done <"$root/tmp/package-files"
while read -r path; do left+=("${path#"$root"}"); done < <(
    find "$root/usr" "$root/etc" "$root/var/lib" -iname "*$name*" 2>/dev/null)
[ "${#left[@]}" = 0 ] || { printf '  %s\n' "${left[@]}" >&2; fail "files of the package remain after purge (above)"; }
echo "purge left none of the package's $(grep -c . "$root/tmp/package-files") paths"
step "the package installs, runs, upgrades and purges cleanly on Debian 12"
