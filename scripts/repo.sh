#!/usr/bin/env bash
# Makes a signed apt repository of the packages in DIST_DIR, the way a chain's IT serves the program
# to its terminals, and checks it with apt itself:
#   repo.sh [--new-key] [--retire-key FINGERPRINT] [DIST_DIR] [REPO_DIR]
#       defaults: dist/ and DIST_DIR/repo
# Every .deb of DIST_DIR (several versions may sit side by side, a chain's pellor-config-<chain>
# too) goes into REPO_DIR/pool/main; the index is made with apt-ftparchive and its Release signed
# (InRelease and Release.gpg) with every key of $PELLOR_REPO_GNUPGHOME, by default
# REPO_DIR/../repo-key, where a key is made when there is none (a test's key; a chain uses its own).
#
# The keys' public halves go into REPO_DIR/pellor-archive-keyring.gpg and into the package
# pellor-archive-keyring (in the pool), which installs them as
# /usr/share/keyrings/pellor-archive-keyring.gpg, the file a terminal's sources line names:
#   apt install ./pellor-archive-keyring_*_all.deb    (or cp pellor-archive-keyring.gpg there)
#   echo "deb [signed-by=/usr/share/keyrings/pellor-archive-keyring.gpg] URL stable main" \
#       > /etc/apt/sources.list.d/pellor.list
# A key expires after a year. Rolling it over: `repo.sh --new-key` adds a new key; the repository
# is then signed by the old and the new one, and the keyring package (a new version) carries both,
# so a terminal trusts the new key on its next upgrade while the old one still opens the repository.
# Once every terminal has the keyring package, `repo.sh --retire-key OLD_FINGERPRINT` drops the old
# key. An expired key signs no more: it is left out while another key signs; with none left the
# repository stays as it was.
#
# The new repository is made beside the old one and takes its place only when it is signed, its
# signatures check against the keyring and apt takes it: a failure leaves the repository the
# terminals read untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"

new_key=no
retire=()
while [ $# -gt 0 ]; do
    case $1 in
    --new-key) new_key=yes; shift ;;
    --retire-key)
        [ $# -ge 2 ] || { echo "repo: --retire-key needs the key's fingerprint" >&2; exit 2; }
        retire+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "repo: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
dist=$(cd "${1:-$root/dist}" && pwd)
repo=${2:-$dist/repo}
mkdir -p "$(dirname "$repo")"
repo=$(cd "$(dirname "$repo")" && pwd)/$(basename "$repo")
keyhome=${PELLOR_REPO_GNUPGHOME:-$(dirname "$repo")/repo-key}

install_for_commands apt-ftparchive:apt-utils gpg:gnupg gpgv:gpgv dpkg-deb:dpkg

ls "$dist"/*.deb >/dev/null 2>&1 || { echo "repo: no packages in $dist (run scripts/package.sh)" >&2; exit 1; }

mkdir -p "$keyhome"
chmod 700 "$keyhome"
key_gpg() { gpg --homedir "$keyhome" --batch "$@"; }
make_key() {
    echo "repo: making a signing key in $keyhome"
    key_gpg --yes --passphrase '' --quick-generate-key "Pellor test archive <archive@pellor.test>" ed25519 sign 1y 2>/dev/null
}
# The secret keys as "VALIDITY FINGERPRINT EXPIRY" lines (validity e: expired, r: revoked).
secret_keys() {
    key_gpg --list-secret-keys --with-colons 2>/dev/null |
        awk -F: '/^sec/ {validity = $2; expires = $7} /^fpr/ && validity != "" {print validity, $10, (expires == "" ? "-" : expires); validity = ""}'
}

if [ -z "$(secret_keys)" ]; then
    make_key
elif [ "$new_key" = yes ]; then
    make_key
fi
for fingerprint in "${retire[@]}"; do
    secret_keys | awk '{print $2}' | grep -qix "$fingerprint" ||
        { echo "repo: no key $fingerprint in $keyhome" >&2; exit 1; }
    echo "repo: retiring the key $fingerprint"
    key_gpg --yes --delete-secret-and-public-key "$fingerprint!" 2>/dev/null
done

signers=()
while read -r validity fingerprint expires; do
    case $validity in
    e) echo "repo: the key $fingerprint expired on $(date -u -d "@$expires" +%F); it signs no more" >&2 ;;
    r) echo "repo: the key $fingerprint is revoked; it signs no more" >&2 ;;
    *) signers+=("$fingerprint") ;;
    esac
done < <(secret_keys)
if [ ${#signers[@]} -eq 0 ]; then
    echo "repo: no usable signing key in $keyhome: extend the key (gpg --homedir $keyhome --quick-set-expire" \
        "FINGERPRINT 1y) or make a new one (repo.sh --new-key); $repo stays as it was" >&2
    exit 1
fi

# The new repository, on the same file system as the old so that it can take its place by a rename.
new=$(mktemp -d "$(dirname "$repo")/.$(basename "$repo").new.XXXXXX")
at_exit 'rm -rf "$new"'
chmod 755 "$new"
mkdir -p "$new/pool/main" "$new/dists/stable/main/binary-amd64"
cp "$dist"/*.deb "$new/pool/main/"
rm -f "$new"/pool/main/pellor-archive-keyring_*.deb
key_gpg --export "${signers[@]}" >"$new/pellor-archive-keyring.gpg"

# The keyring package: the last one again while the keys are the same, else a new version.
keyring_deb() {
    local stage version last=0
    for old in "$repo"/pool/main/pellor-archive-keyring_*_all.deb; do
        [ -f "$old" ] || continue
        if dpkg-deb --fsys-tarfile "$old" | tar -xO ./usr/share/keyrings/pellor-archive-keyring.gpg 2>/dev/null |
            cmp -s - "$new/pellor-archive-keyring.gpg"; then
            cp "$old" "$new/pool/main/"
            return
        fi
        last=$(dpkg-deb -f "$old" Version)
    done
    version=$(date -u +%Y.%m.%d.%H%M%S)
    # (Two changes of the keys within a second still make two versions, in order.)
    if dpkg --compare-versions "$version" le "$last"; then version=$last.1; fi
    stage=$(mktemp -d)
    mkdir -p "$stage/DEBIAN" "$stage/usr/share/keyrings" "$stage/usr/share/doc/pellor-archive-keyring"
    install -m 644 "$new/pellor-archive-keyring.gpg" "$stage/usr/share/keyrings/"
    install -m 644 "$root/package/copyright" "$stage/usr/share/doc/pellor-archive-keyring/"
    cat >"$stage/DEBIAN/control" <<EOF
Package: pellor-archive-keyring
Version: $version
Architecture: all
Maintainer: Pellor developers <dev@pellor.net>
Section: misc
Priority: optional
Description: keys of the Pellor apt repository
 The public keys that sign the chain's Pellor repository, in
 /usr/share/keyrings/pellor-archive-keyring.gpg, which its sources line names.
 A new version brings a new key before the old one expires.
EOF
    chmod -R u=rwX,go=rX "$stage"
    dpkg-deb --root-owner-group --build "$stage" "$new/pool/main/pellor-archive-keyring_${version}_all.deb" >/dev/null
    rm -rf "$stage"
}
keyring_deb

signer_options=()
for fingerprint in "${signers[@]}"; do signer_options+=(--local-user "$fingerprint!"); done
(
    cd "$new"
    apt-ftparchive packages pool >dists/stable/main/binary-amd64/Packages
    gzip -9nk dists/stable/main/binary-amd64/Packages
    apt-ftparchive \
        -o APT::FTPArchive::Release::Origin=Pellor -o APT::FTPArchive::Release::Label=Pellor \
        -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
        -o APT::FTPArchive::Release::Architectures=amd64 -o APT::FTPArchive::Release::Components=main \
        release dists/stable >dists/stable/Release
    key_gpg --yes "${signer_options[@]}" --clearsign -o dists/stable/InRelease dists/stable/Release
    key_gpg --yes "${signer_options[@]}" --armor --detach-sign -o dists/stable/Release.gpg dists/stable/Release
) || { echo "repo: signing failed; $repo stays as it was" >&2; exit 1; }

# The checks, before the repository is served. Every key signed both files, each signature good by
# the keyring alone (gpgv, as apt does).
check=$(mktemp -d)
at_exit 'rm -rf "$check"'
mkdir -m 700 "$check/gpgv"
for signed in "InRelease" "Release.gpg Release"; do
    # shellcheck disable=SC2086 # two words: the signature and the file it signs
    (cd "$new/dists/stable" && gpgv --homedir "$check/gpgv" --status-fd 1 \
        --keyring "$new/pellor-archive-keyring.gpg" $signed 2>/dev/null) >"$check/status" ||
        { echo "repo: ${signed%% *} does not check against the keyring; $repo stays as it was" >&2; exit 1; }
    for fingerprint in "${signers[@]}"; do
        grep -qi "^\[GNUPG:\] VALIDSIG $fingerprint " "$check/status" ||
            { echo "repo: ${signed%% *} lacks the signature of $fingerprint; $repo stays as it was" >&2; exit 1; }
    done
done

# apt, with a state of its own (the machine's sources and lists stay untouched), reads the repository
# through the key file and finds every version of the client; without the key it refuses.
mkdir -p "$check/lists/partial" "$check/cache/archives/partial"
apt_own() {
    apt-get -o Dir::Etc::SourceList="$check/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$check/lists" -o Dir::Cache="$check/cache" -o Debug::NoLocking=1 "$@"
}
echo "deb [signed-by=$new/pellor-archive-keyring.gpg] file://$new stable main" >"$check/sources.list"
apt_own update >"$check/update.log" 2>&1 ||
    { cat "$check/update.log"; echo "repo: apt refused the repository; $repo stays as it was" >&2; exit 1; }
versions=$(apt-cache -o Dir::Etc::SourceList="$check/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$check/lists" -o Dir::Cache="$check/cache" madison pellor | awk -F'|' '{gsub(/ /, "", $2); print $2}')
[ -n "$versions" ] || { echo "repo: apt finds no pellor package in the repository" >&2; exit 1; }
echo "deb file://$new stable main" >"$check/sources.list"
rm -rf "$check/lists"/*Release* "$check/lists"/*Packages* 2>/dev/null || true
unsigned_update=$(apt_own update 2>&1 || true)
if grep -q "NO_PUBKEY\|is not signed" <<<"$unsigned_update"; then
    unsigned=refused
else
    echo "repo: apt took the repository without its key" >&2
    exit 1
fi

# The swap: the old repository steps aside and the new one takes its name, then the old goes.
if [ -e "$repo" ]; then
    mv -T "$repo" "$new.old"
    mv -T "$new" "$repo"
    rm -rf "$new.old"
else
    mv -T "$new" "$repo"
fi
echo "repo: $repo, signed by ${signers[*]}; pellor versions: $(echo $versions); without the key: $unsigned"
