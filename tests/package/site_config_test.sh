#!/usr/bin/env bash
# scripts/site-config.sh: a chain's config.dll, as platform_sim writes it, becomes the conffile
# /etc/pellor/config.dll of pellor-config-<chain>, byte for byte, and the package goes through the
# chain's repository (scripts/repo.sh) to apt; a file pellorctl finds errors in, or a chain name
# Debian would refuse, makes no package.
#   PELLOR_PLATFORM_SIM, PELLORCTL: the programs (default: the build's)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
platform_sim=${PELLOR_PLATFORM_SIM:-$root/build/platform-sim/platform_sim}
export PELLORCTL=${PELLORCTL:-$root/build/tools/pellorctl/pellorctl}
work=$(mktemp -d "${TMPDIR:-/tmp}/pellor-site-config.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
export PELLOR_REPO_GNUPGHOME="$work/keys"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir "$work/platform"
"$platform_sim" --no-serve --write-config "$work/platform" --port 8080 >/dev/null
config="$work/platform/config.dll"

# The chain's settings, packaged.
"$root/scripts/site-config.sh" --version 2026.12.14 north-east "$config" "$work/dist" >"$work/good.log" 2>&1 ||
    { cat "$work/good.log"; fail "a good config.dll was refused"; exit 1; }
deb="$work/dist/pellor-config-north-east_2026.12.14_all.deb"
[ -f "$deb" ] || { fail "no $deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = pellor-config-north-east ] || fail "the package has another name"
dpkg-deb -f "$deb" Provides | grep -qx pellor-site-config || fail "the package does not provide pellor-site-config"
dpkg-deb -f "$deb" Conflicts | grep -qx pellor-site-config || fail "two chains' settings could be installed together"
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/pellor/config.dll ] ||
    fail "conffiles lists \"$(cat "$work/control/conffiles")\", not /etc/pellor/config.dll"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/pellor/config.dll | cmp -s - "$config" ||
    fail "the packaged /etc/pellor/config.dll is not the chain's file"
dpkg-deb -c "$deb" | grep -q " root/root .* ./etc/pellor/config.dll$" || fail "/etc/pellor/config.dll is not root's"

# Files and names that must make no package: each refused, with a reason, and nothing left behind.
printf '[system]\nAppName=x\n' >"$work/no-service.dll"
head -c 200 "$config" >"$work/cut.dll"
refused() {
    local what=$1 reason=$2
    shift 2
    local out="$work/refused-$RANDOM"
    if "$root/scripts/site-config.sh" "$@" "$out" >"$work/refused.log" 2>&1; then
        fail "$what was packaged"
    fi
    grep -q "$reason" "$work/refused.log" || fail "the refusal of $what does not say \"$reason\": $(cat "$work/refused.log")"
    [ -z "$(ls "$out" 2>/dev/null)" ] || fail "$what left $(ls "$out")"
}
refused "a file without the platform's addresses" "has errors" chain "$work/no-service.dll"
refused "a file that is not there" "is not a file" chain "$work/missing.dll"
refused "a file cut short" "has errors" chain "$work/cut.dll"
refused "a chain named with capitals" "cannot name a package" North "$config"
refused "a chain named with a slash" "cannot name a package" "a/b" "$config"
refused "a version with a space" "is not a Debian version" --version "1 2" chain "$config"

# Through the chain's repository: apt finds the settings beside the program.
tree="$work/client"
mkdir -p "$tree/DEBIAN"
printf 'Package: pellor\nVersion: 1.0\nArchitecture: amd64\nMaintainer: Test <t@pellor.test>\nDescription: stand-in\n stand-in\n' \
    >"$tree/DEBIAN/control"
dpkg-deb --root-owner-group --build "$tree" "$work/dist/pellor_1.0_amd64.deb" >/dev/null
"$root/scripts/repo.sh" "$work/dist" "$work/repo" >"$work/repo.log" 2>&1 || { cat "$work/repo.log"; fail "repo.sh"; exit 1; }
state="$work/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
echo "deb [signed-by=$work/repo/pellor-archive-keyring.gpg] file://$work/repo stable main" >"$state/sources.list"
options=(-o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$state/lists"
    -o Dir::Cache="$state/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
apt-get "${options[@]}" update >"$state/update.log" 2>&1 || { cat "$state/update.log"; fail "apt refused the repository"; }
[ "$(apt-cache "${options[@]}" madison pellor-config-north-east | awk -F'|' '{gsub(/ /, "", $2); print $2}')" = 2026.12.14 ] ||
    fail "apt does not find pellor-config-north-east 2026.12.14 in the repository"

[ "$failures" -eq 0 ] || exit 1
echo "site config: packaged, refused and served"
