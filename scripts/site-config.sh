#!/usr/bin/env bash
# Makes a chain's platform settings into a Debian package, so that its terminals get them, and
# later changes of them, through the chain's apt repository (scripts/repo.sh) like the program:
#   site-config.sh [--version VERSION] CHAIN CONFIG_FILE [OUT_DIR]       OUT_DIR default: dist/
# The package pellor-config-CHAIN_VERSION_all.deb installs CONFIG_FILE as /etc/pellor/config.dll, a
# conffile: the client reads it before the user's own settings, and a local change by a terminal's
# administrator is kept (dpkg asks) when a new version comes. VERSION defaults to the time now
# (YYYY.MM.DD.HHMMSS), so that every package made later is an upgrade.
# The file is checked first with `pellorctl config check` (the build's pellorctl, else the one on
# the PATH, or $PELLORCTL): a file with errors is refused and no package is made.
# Only one chain's settings can be installed at a time: each package provides pellor-site-config.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

version=$(date -u +%Y.%m.%d.%H%M%S)
if [ "${1:-}" = --version ]; then
    [ $# -ge 2 ] || { echo "site-config: --version needs a version" >&2; exit 2; }
    version=$2
    shift 2
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: site-config.sh [--version VERSION] CHAIN CONFIG_FILE [OUT_DIR]" >&2
    exit 2
fi
chain=$1
config=$2
out=${3:-$root/dist}
package=pellor-config-$chain

# Debian's rules for a package name and a version (no epoch, no revision: the chain owns the package).
[[ $package =~ ^[a-z0-9][a-z0-9+.-]+$ ]] ||
    { echo "site-config: \"$chain\" cannot name a package: lower-case letters, digits, + - and . only" >&2; exit 2; }
[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || { echo "site-config: \"$version\" is not a Debian version" >&2; exit 2; }
[ -f "$config" ] || { echo "site-config: $config is not a file" >&2; exit 1; }

pellorctl=${PELLORCTL:-}
if [ -z "$pellorctl" ]; then
    if [ -x "$root/build/tools/pellorctl/pellorctl" ]; then
        pellorctl=$root/build/tools/pellorctl/pellorctl
    else
        pellorctl=$(command -v pellorctl) ||
            { echo "site-config: no pellorctl to check $config with (build the project or install pellor)" >&2; exit 1; }
    fi
fi
# Its findings are shown either way; errors stop here.
if ! "$pellorctl" config check "$config"; then
    echo "site-config: $config has errors; no package made" >&2
    exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/DEBIAN" "$stage/etc/pellor" "$stage/usr/share/doc/$package"
install -m 644 "$config" "$stage/etc/pellor/config.dll"
install -m 644 "$root/package/copyright" "$stage/usr/share/doc/$package/copyright"
echo /etc/pellor/config.dll >"$stage/DEBIAN/conffiles"
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: all
Maintainer: Pellor developers <dev@pellor.net>
Section: misc
Priority: optional
Depends: pellor
Provides: pellor-site-config
Conflicts: pellor-site-config
Replaces: pellor-site-config
Description: platform settings of the Pellor terminals of $chain
 The platform's addresses and the menus' pages of the chain's Pellor terminals
 in /etc/pellor/config.dll, which the client reads before each user's own
 settings.
EOF
chmod -R u=rwX,go=rX "$stage"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles"
mkdir -p "$out"
deb="$out/${package}_${version}_all.deb"
dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "site-config: built $deb"
