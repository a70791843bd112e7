#!/usr/bin/env bash
# Makes a signed apt repository of the packages in DIST_DIR, the way a chain's IT serves the program
# to its terminals, and checks it with apt itself:
#   repo.sh [DIST_DIR] [REPO_DIR]        defaults: dist/ and DIST_DIR/repo
# Every .deb of DIST_DIR (several versions may sit side by side) goes into REPO_DIR/pool/main; the
# index is made with apt-ftparchive and its Release signed (InRelease and Release.gpg) with the key
# in $PELLOR_REPO_GNUPGHOME, by default REPO_DIR/../repo-key, where a key is made when there is
# none (a test's key; a chain uses its own). The public key goes to
# REPO_DIR/pellor-archive-keyring.gpg. A terminal uses the repository with that key file:
#   cp pellor-archive-keyring.gpg /usr/share/keyrings/
#   echo "deb [signed-by=/usr/share/keyrings/pellor-archive-keyring.gpg] URL stable main" \
#       > /etc/apt/sources.list.d/pellor.list
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
dist=$(cd "${1:-$root/dist}" && pwd)
repo=${2:-$dist/repo}
keyhome=${PELLOR_REPO_GNUPGHOME:-$(dirname "$repo")/repo-key}

install_for_commands apt-ftparchive:apt-utils gpg:gnupg

ls "$dist"/*.deb >/dev/null 2>&1 || { echo "repo: no packages in $dist (run scripts/package.sh)" >&2; exit 1; }

mkdir -p "$keyhome"
chmod 700 "$keyhome"
if ! gpg --homedir "$keyhome" --list-secret-keys 2>/dev/null | grep -q sec; then
    echo "repo: making a signing key in $keyhome"
    gpg --homedir "$keyhome" --batch --passphrase '' --quick-generate-key \
        "Pellor test archive <archive@pellor.test>" ed25519 sign 1y 2>/dev/null
fi
fingerprint=$(gpg --homedir "$keyhome" --list-secret-keys --with-colons | awk -F: '/^fpr/ {print $10; exit}')

rm -rf "$repo"
mkdir -p "$repo/pool/main" "$repo/dists/stable/main/binary-amd64"
cp "$dist"/*.deb "$repo/pool/main/"
(
    cd "$repo"
    apt-ftparchive packages pool >dists/stable/main/binary-amd64/Packages
    gzip -9nk dists/stable/main/binary-amd64/Packages
    apt-ftparchive \
        -o APT::FTPArchive::Release::Origin=Pellor -o APT::FTPArchive::Release::Label=Pellor \
        -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
        -o APT::FTPArchive::Release::Architectures=amd64 -o APT::FTPArchive::Release::Components=main \
        release dists/stable >dists/stable/Release
    gpg --homedir "$keyhome" --batch --yes --local-user "$fingerprint" --clearsign \
        -o dists/stable/InRelease dists/stable/Release
    gpg --homedir "$keyhome" --batch --yes --local-user "$fingerprint" --armor --detach-sign \
        -o dists/stable/Release.gpg dists/stable/Release
)
gpg --homedir "$keyhome" --export "$fingerprint" >"$repo/pellor-archive-keyring.gpg"

# The check: apt, with a state of its own (the machine's sources and lists stay untouched), reads the
# repository through the key file and finds every version of the client; without the key it refuses.
check=$(mktemp -d)
at_exit 'rm -rf "$check"'
mkdir -p "$check/lists/partial" "$check/cache/archives/partial"
apt_own() {
    apt-get -o Dir::Etc::SourceList="$check/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$check/lists" -o Dir::Cache="$check/cache" -o Debug::NoLocking=1 "$@"
}
echo "deb [signed-by=$repo/pellor-archive-keyring.gpg] file://$repo stable main" >"$check/sources.list"
apt_own update >"$check/update.log" 2>&1 || { cat "$check/update.log"; echo "repo: apt refused the repository" >&2; exit 1; }
versions=$(apt-cache -o Dir::Etc::SourceList="$check/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$check/lists" -o Dir::Cache="$check/cache" madison pellor | awk -F'|' '{gsub(/ /, "", $2); print $2}')
[ -n "$versions" ] || { echo "repo: apt finds no pellor package in the repository" >&2; exit 1; }
echo "deb file://$repo stable main" >"$check/sources.list"
rm -rf "$check/lists"/*Release* "$check/lists"/*Packages* 2>/dev/null || true
unsigned_update=$(apt_own update 2>&1 || true)
if grep -q "NO_PUBKEY\|is not signed" <<<"$unsigned_update"; then
    unsigned=refused
else
    echo "repo: apt took the repository without its key" >&2
    exit 1
fi
echo "repo: $repo, signed by $fingerprint; pellor versions: $(echo $versions); without the key: $unsigned"
