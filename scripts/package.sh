#!/usr/bin/env bash
# Builds the Debian packages into dist/ (PELLOR_PACKAGE_OUT): pellor_<version>_amd64.deb, the
# client, and pellor-platform-sim_<version>_amd64.deb, the local platform server for demos and
# tests, each with its debugging symbols beside it (<name>-dbgsym_<version>_amd64.ddeb, for
# debuggers; terminals need them not). Then checks them the way Debian does: desktop-file-validate, appstreamcli validate and
# lintian (no errors; its warnings are printed). Install with `apt install ./dist/pellor_*.deb`.
# PELLOR_VERSION=1.1 builds the packages of another version (default: the project's).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
build=${PELLOR_PACKAGE_BUILD_DIR:-$root/build-package}
out=${PELLOR_PACKAGE_OUT:-$root/dist}

"$root/scripts/setup.sh"

# The packaging and checking tools are needed here only.
install_missing dpkg-dev fakeroot desktop-file-utils appstream lintian

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DPELLOR_PACKAGE_LAYOUT=ON -DPELLOR_HARDENING=ON -DPELLOR_TESTS=OFF -DPELLOR_BENCH=OFF \
  -DPELLOR_VERSION="${PELLOR_VERSION:-$(sed -n 's/^project(Pellor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}" >/dev/null
cmake --build "$build" -j2
mkdir -p "$out"
rm -f "$out"/pellor*.deb "$out"/pellor*.ddeb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^PELLOR_VERSION:STRING=//p' "$build/CMakeCache.txt")
client="$out/pellor_${version}_amd64.deb"
sim="$out/pellor-platform-sim_${version}_amd64.deb"
dbgsym=("$out/pellor-dbgsym_${version}_amd64.ddeb" "$out/pellor-platform-sim-dbgsym_${version}_amd64.ddeb")
ls "$client" "$sim" "${dbgsym[@]}" >/dev/null
# CPack's symbol packages list their files by the paths of its staging folder, and have no
# documentation: their md5sums are made again, and their doc folder is the program package's, as
# Debian's own -dbgsym packages have it.
for ddeb in "${dbgsym[@]}"; do
    unpacked=$(mktemp -d)
    dpkg-deb -R "$ddeb" "$unpacked"
    name=$(sed -n 's/^Package: //p' "$unpacked/DEBIAN/control")
    mkdir -p "$unpacked/usr/share/doc"
    ln -sfn "${name%-dbgsym}" "$unpacked/usr/share/doc/$name"
    (cd "$unpacked" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
    dpkg-deb --root-owner-group --build "$unpacked" "$ddeb" >/dev/null
    rm -rf "$unpacked"
done

echo "package: checking $client"
tree=$(mktemp -d)
at_exit 'rm -rf "$tree"'
dpkg-deb -x "$client" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net --explain "$tree"/usr/share/metainfo/*.metainfo.xml
dpkg-deb -I "$client" | sed -n 's/^ \(Depends\|Installed-Size\|Version\):/  &/p'
# Errors fail the build; warnings are listed. (As root lintian complains about that, and runs.)
status=0
lintian --fail-on error --tag-display-limit 0 "$client" "$sim" "${dbgsym[@]}" >"$tree/lintian.txt" 2>&1 || status=$?
grep -v "running with root privileges" "$tree/lintian.txt" || true
[ "$status" -eq 0 ] || { echo "package: lintian found errors" >&2; exit 1; }
echo "package: built $client and $sim"
