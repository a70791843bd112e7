#!/usr/bin/env bash
# The package on a clean machine: a fresh Debian 12 root made with debootstrap, the package
# installed into it with apt (which must pull every dependency by itself), then pellorctl and the
# client (offscreen) started inside it through chroot. A missing dependency shows up here, not in a
# store. Outside CI: root, a Debian mirror, about a gigabyte of disk. The root is kept for the next
# run (PELLOR_CHROOT, default /var/tmp/pellor-bookworm); apt removes the package again at the end.
#   clean-machine-check.sh [DIST_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
target=${PELLOR_CHROOT:-/var/tmp/pellor-bookworm}
mirror=${PELLOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "clean-machine-check: run as root (debootstrap, chroot)" >&2; exit 2; }
client_deb=$(ls "$dist"/pellor_*_amd64.deb | tail -1)

dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
if [ ! -x "$target/usr/bin/apt-get" ]; then
    echo "clean-machine-check: debootstrap bookworm into $target"
    debootstrap --variant=minbase bookworm "$target" "$mirror" >"$dist/debootstrap.log" 2>&1 ||
        { tail -20 "$dist/debootstrap.log"; exit 1; }
fi

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for fs in proc sys dev dev/pts; do
    mountpoint -q "$target/$fs" && continue
    case $fs in
        proc) mount -t proc proc "$target/proc" ;;
        sys) mount -t sysfs sys "$target/sys" ;;
        dev) mount --bind /dev "$target/dev" ;;
        dev/pts) mount --bind /dev/pts "$target/dev/pts" ;;
    esac
    mounted+=("$target/$fs")
done
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cp "$client_deb" "$target/tmp/"
deb="/tmp/$(basename "$client_deb")"
echo "clean-machine-check: apt install $deb"
in_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "$deb" >"$dist/clean-install.log" 2>&1 ||
    { tail -30 "$dist/clean-install.log"; exit 1; }

failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
missing=$(in_root sh -c 'ldd /usr/lib/pellor/pellor /usr/lib/pellor/pellorctl | grep "not found"' || true)
check "every library of the programs is there${missing:+: $missing}" [ -z "$missing" ]
check "pellorctl works and names root's data folder" \
    [ "$(in_root pellorctl where 2>/dev/null)" = "/root/.local/share/pellor/" ]
check "pellorctl makes the database" in_root pellorctl db init
# The client as root (chroot forbids the user namespaces Chromium's sandbox needs, so it runs as
# root and says so): it must still be running after 20 seconds, with its login window up offscreen.
status=0
in_root env QT_QPA_PLATFORM=offscreen timeout 20 pellor >"$dist/clean-client.log" 2>&1 || status=$?
check "the client starts and keeps running (timeout, not an exit: $status)" [ "$status" -eq 124 ]
check "no library or plugin missing" \
    bash -c "! grep -Eq 'error while loading shared libraries|Could not (find|load) the Qt platform plugin' '$dist/clean-client.log'"
check "the root notice is given" grep -q "sandbox is switched off" "$dist/clean-client.log"
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y -qq pellor >/dev/null 2>&1
check "the package removes cleanly" [ ! -e "$target/usr/lib/pellor" ]

[ "$failures" -eq 0 ] || { echo "clean-machine-check: $failures check(s) failed" >&2; exit 1; }
echo "clean-machine-check: passed"
