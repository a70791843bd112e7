#!/usr/bin/env bash
# The package on a clean machine: a fresh Debian 12 root made with debootstrap, the package
# installed into it with apt (which must pull every dependency by itself), then pellorctl and the
# client (offscreen) started inside it through chroot. A missing dependency shows up here, not in a
# store. Then the client runs on a display, on this machine that was never set up for Chinese (no
# font of its own, an English LANG), logs in against the platform server's package and shows its
# login window, its main window and a file dialog: the screenshots (DIST_DIR/clean-machine/) must
# show Chinese glyphs, not boxes, and Chinese dialogs. Outside CI: root, a Debian mirror, about a
# gigabyte of disk. The root is kept for the next run (PELLOR_CHROOT, default
# /var/tmp/pellor-bookworm); apt removes the packages again at the end.
#   clean-machine-check.sh [DIST_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
dist=$(cd "${1:-$root/dist}" && pwd)
target=${PELLOR_CHROOT:-/var/tmp/pellor-bookworm}
mirror=${PELLOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "clean-machine-check: run as root (debootstrap, chroot)" >&2; exit 2; }
client_deb=$(ls "$dist"/pellor_*_amd64.deb | sort -V | tail -1)
sim_deb=$(ls "$dist"/pellor-platform-sim_*_amd64.deb | sort -V | tail -1)
shots="$dist/clean-machine"
rm -rf "$shots"
mkdir -p "$shots"

install_missing debootstrap
if [ ! -x "$target/usr/bin/apt-get" ]; then
    echo "clean-machine-check: debootstrap bookworm into $target"
    debootstrap --variant=minbase bookworm "$target" "$mirror" >"$dist/debootstrap.log" 2>&1 ||
        { tail -20 "$dist/debootstrap.log"; exit 1; }
fi

# Each mount is undone at the end, after the processes started later have stopped.
mounted() { at_exit "umount $(printf '%q' "$1")"; }
for fs in proc sys dev dev/pts; do
    mountpoint -q "$target/$fs" && continue
    case $fs in
        proc) mount -t proc proc "$target/proc" ;;
        sys) mount -t sysfs sys "$target/sys" ;;
        dev) mount --bind /dev "$target/dev" ;;
        dev/pts) mount --bind /dev/pts "$target/dev/pts" ;;
    esac
    mounted "$target/$fs"
done
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cp "$client_deb" "$sim_deb" "$target/tmp/"
deb="/tmp/$(basename "$client_deb")"
echo "clean-machine-check: apt install $deb"
in_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "$deb" >"$dist/clean-install.log" 2>&1 ||
    { tail -30 "$dist/clean-install.log"; exit 1; }
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "/tmp/$(basename "$sim_deb")" \
    >>"$dist/clean-install.log" 2>&1 || { tail -30 "$dist/clean-install.log"; exit 1; }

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
zh_fonts=$(in_root fc-list :lang=zh family 2>/dev/null | head -3 | tr '\n' ' ')
check "a Chinese font came with the package (${zh_fonts:-none})" [ -n "$zh_fonts" ]

# ---- On a display, as a clerk of this machine would see it ----
install_for_commands Xvfb:xvfb xdotool:xdotool import:imagemagick
# -ac: the client in the root connects without the X authority of this machine.
start_xvfb 1280x800 -ac
mkdir -p "$target/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$target/tmp/.X11-unix"
mounted "$target/tmp/.X11-unix"
start_platform_sim "$shots/platform-sim.log" chroot "$target" env -i PATH=/usr/bin:/bin HOME=/root \
    /usr/lib/pellor-platform-sim/platform_sim --port 0 --sales 60 --start-date recent --write-config /usr/lib/pellor
read -r _ user password _ < <(grep -m1 '^account ' "$shots/platform-sim.log")
rm -rf "$target/root/.local/share/pellor"
# An English session: LANG names a locale this root does not even have.
(exec chroot "$target" env -i PATH=/usr/bin:/bin HOME=/root LANG=en_US.UTF-8 DISPLAY="$DISPLAY" pellor) \
    >"$shots/client.log" 2>&1 &
client=$!
remember_process "$client"
# The client's windows are found by its process: the root has no locale for this LANG, and window
# names are then no use to xdotool's matching.
windows_of() { xdo search --onlyvisible --pid "$client" || true; }
wait_window() { # a visible window of the client other than $1 (the first start in a fresh root also
    # builds the font caches: up to two minutes)
    local id=""
    for _ in $(seq 600); do
        id=$(windows_of | grep -vx "${1:-none}" | tail -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
login=$(wait_window || true)
check "the login window shows on the display" [ -n "$login" ]
[ -n "$login" ] || import -window root "$shots/00-no-login.png"
if [ -n "$login" ]; then
    sleep 4
    import -window root "$shots/01-login.png"
    activate_window "$login" || true
    xdo key --window "$login" ctrl+a
    xdo type --window "$login" --delay 30 "$user"
    xdo key --window "$login" Tab
    xdo type --window "$login" --delay 30 "$password"
    xdo key --window "$login" Return
    for _ in $(seq 150); do windows_of | grep -qx "$login" || break; sleep 0.2; done
    main=$(wait_window "$login" || true)
    check "the clerk logs in" [ -n "$main" ]
    if [ -n "$main" ]; then
        sleep 6
        import -window root "$shots/02-main.png"
        # The menu button, then 导出销售数据 (the fifth item): Qt's own file dialog.
        width=$(window_width "$main")
        xdo mousemove --window "$main" $((width - 123 + 14)) 10 click 1
        sleep 1
        import -window root "$shots/03-menu.png"
        for _ in 1 2 3 4 5; do xdo key Down; done
        xdo key Return
        sleep 3
        import -window root "$shots/04-file-dialog.png"
        xdo key Escape
    fi
fi
stop_process "$client"
echo "clean-machine-check: screenshots in $shots (look at them: Chinese glyphs, no boxes)"

DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y -qq pellor pellor-platform-sim >/dev/null 2>&1
rm -f "$target/usr/lib/pellor/config.dll"
rmdir "$target/usr/lib/pellor" 2>/dev/null || true
check "the package removes cleanly" [ ! -e "$target/usr/lib/pellor/pellor" ]

[ "$failures" -eq 0 ] || { echo "clean-machine-check: $failures check(s) failed" >&2; exit 1; }
echo "clean-machine-check: passed"
