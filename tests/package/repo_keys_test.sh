#!/usr/bin/env bash
# scripts/repo.sh and its keys, on small stand-in packages (no package build needed):
#  - a key that has expired leaves the repository the terminals read as it was, still signed;
#  - during a rollover the repository opens with the old key alone and with the new key alone, and
#    the keyring package carries both, in a newer version;
#  - a retired key signs no more, and the keyring package drops it.
# Each check is done as a terminal does it: apt, with a state of its own, through a keyring file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pellor-repo-keys.XXXXXX")
trap 'rm -rf "$work"' EXIT
# (apt reads a file: repository as its own user.)
chmod 755 "$work"
export PELLOR_REPO_GNUPGHOME="$work/keys"
dist="$work/dist"
repo="$work/repo"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A package of nothing but its control file, standing in for the client.
stand_in() {
    local version=$1 tree="$work/tree-$1"
    mkdir -p "$tree/DEBIAN" "$dist"
    printf 'Package: pellor\nVersion: %s\nArchitecture: amd64\nMaintainer: Test <t@pellor.test>\nDescription: stand-in\n stand-in\n' \
        "$version" >"$tree/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$tree" "$dist/pellor_${version}_amd64.deb" >/dev/null
}
fingerprints() {
    gpg --homedir "$PELLOR_REPO_GNUPGHOME" --batch --list-secret-keys --with-colons 2>/dev/null | awk -F: '/^fpr/ {print $10}'
}
export_key() { gpg --homedir "$PELLOR_REPO_GNUPGHOME" --batch --export "$1" >"$2"; }
# The pellor versions apt finds in the repository through KEYRING only; empty when apt refuses it.
apt_versions() {
    local keyring=$1 state
    state=$(mktemp -d "$work/apt.XXXXXX")
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
    echo "deb [signed-by=$keyring] file://$repo stable main" >"$state/sources.list"
    local options=(-o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    if apt-get "${options[@]}" update >"$state/update.log" 2>&1 && ! grep -q "^W:\|^E:" "$state/update.log"; then
        apt-cache "${options[@]}" madison pellor | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort | xargs
    fi
}
keyring_package() { ls "$repo"/pool/main/pellor-archive-keyring_*_all.deb; }
# The fingerprints the keyring package installs, sorted.
keyring_package_keys() {
    local unpacked
    unpacked=$(mktemp -d "$work/unpacked.XXXXXX")
    dpkg-deb -x "$(keyring_package)" "$unpacked"
    gpg --batch --with-colons --show-keys "$unpacked/usr/share/keyrings/pellor-archive-keyring.gpg" 2>/dev/null |
        awk -F: '/^fpr/ {print $10}' | sort | xargs
}

# The first repository, with a key repo.sh makes.
stand_in 1.0
"$root/scripts/repo.sh" "$dist" "$repo" >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "the first repository"; exit 1; }
old_key=$(fingerprints)
export_key "$old_key" "$work/old.gpg"
[ "$(apt_versions "$work/old.gpg")" = "1.0" ] || fail "the first repository does not open with its key"
first_keyring=$(dpkg-deb -f "$(keyring_package)" Version 2>/dev/null || echo none)
[ "$(keyring_package_keys)" = "$old_key" ] || fail "the keyring package does not carry the key"

# The key expires; a new version comes: repo.sh fails, and the terminals keep the repository they had.
gpg --homedir "$PELLOR_REPO_GNUPGHOME" --batch --quick-set-expire "$old_key" seconds=1 2>/dev/null
sleep 2
stand_in 1.1
if "$root/scripts/repo.sh" "$dist" "$repo" >"$work/expired.log" 2>&1; then
    fail "repo.sh made a repository with an expired key"
fi
grep -q "expired" "$work/expired.log" || fail "repo.sh does not say the key expired: $(cat "$work/expired.log")"
[ "$(apt_versions "$work/old.gpg")" = "1.0" ] || fail "after the failed signing the old repository no longer opens"
ls -a "$work" | grep -q "^\.repo\.new" && fail "the unfinished repository was left beside the old"

# The rollover: the old key extended, a new one added; the repository opens with either key alone.
gpg --homedir "$PELLOR_REPO_GNUPGHOME" --batch --quick-set-expire "$old_key" 1y 2>/dev/null
"$root/scripts/repo.sh" --new-key "$dist" "$repo" >"$work/rollover.log" 2>&1 || { cat "$work/rollover.log"; fail "the rollover"; exit 1; }
new_key=$(fingerprints | grep -vx "$old_key")
export_key "$new_key" "$work/new.gpg"
[ "$(apt_versions "$work/old.gpg")" = "1.0 1.1" ] || fail "during the rollover the repository does not open with the old key"
[ "$(apt_versions "$work/new.gpg")" = "1.0 1.1" ] || fail "during the rollover the repository does not open with the new key"
[ "$(keyring_package_keys)" = "$(printf '%s\n' "$old_key" "$new_key" | sort | xargs)" ] ||
    fail "the keyring package of the rollover does not carry both keys"
rollover_keyring=$(dpkg-deb -f "$(keyring_package)" Version)
dpkg --compare-versions "$rollover_keyring" gt "$first_keyring" ||
    fail "the keyring package of the rollover ($rollover_keyring) is not newer than $first_keyring"

# Again with the same keys: the same keyring package, no new version to install.
"$root/scripts/repo.sh" "$dist" "$repo" >"$work/again.log" 2>&1 || { cat "$work/again.log"; fail "a rebuild"; }
[ "$(dpkg-deb -f "$(keyring_package)" Version)" = "$rollover_keyring" ] || fail "the same keys made a new keyring package"

# The old key retired: the new one alone signs; the keyring package drops the old.
"$root/scripts/repo.sh" --retire-key "$old_key" "$dist" "$repo" >"$work/retire.log" 2>&1 ||
    { cat "$work/retire.log"; fail "retiring the old key"; exit 1; }
[ -z "$(apt_versions "$work/old.gpg")" ] || fail "the retired key still opens the repository"
[ "$(apt_versions "$work/new.gpg")" = "1.0 1.1" ] || fail "after the retirement the new key does not open the repository"
[ "$(keyring_package_keys)" = "$new_key" ] || fail "the keyring package still carries the retired key"

[ "$failures" -eq 0 ] || exit 1
echo "repo keys: expired key, rollover and retirement checked"
