#!/usr/bin/env bash
# The whole life of a store's terminal, the Debian way, every step checked:
#   1. version N (dist/) goes into a signed apt repository served on the loopback, and the terminal
#      installs it from there with its key file, then the repository's keyring package and the
#      chain's platform settings as the package pellor-config-walk (scripts/site-config.sh), all
#      from the repository;
#   2. two clerks, each with an account of their own, log in with the sandbox on, synchronise, lock
#      and unlock, and export a data file;
#   3. the repository gets version N+1, built here from a copy of the sources with a bumped version
#      and one more schema step; apt upgrades while the first clerk's client still runs;
#   4. the platform sends a new config.dll, which reaches the terminal as a new version of
#      pellor-config-walk; both clerks start again and keep every row, their remembered user and
#      their synchronisation time (pellorctl status --json of each account, before and after), see
#      the platform's new settings, and the database takes the new schema step;
#   4a. two stores on one machine: both clerks log in with pellorctl, then each synchronises in full;
#      each account's table holds its own store's rows only, no sale is in both, and each account is
#      a terminal of its own; the clerks' errors (a sync for the other store, a login to a platform
#      that does not answer) reach the system journal, in a journald namespace of the walk's own,
#      with the clerk's account and the password masked;
#   4b. the repository's key rolls over: a new key signs beside the old, the keyring package brings
#      it to the terminal, the old key is retired, and apt still reads the repository;
#   5. a downgrade to N refuses the newer database and leaves its bytes alone;
#   6. apt remove and apt purge leave every clerk's data folder as it was; the purge takes the
#      platform settings' conffile with it.
# Outside CI: it installs packages and adds users, so it runs as root, after scripts/package.sh.
#   package-walk.sh [DIST_DIR]     screenshots and logs go to DIST_DIR/walk, N+1's sources and build
#                                  to DIST_DIR/walk-next (kept: the next run builds only what changed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
dist=$(cd "${1:-$root/dist}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package-walk: run as root: it installs packages and adds users" >&2; exit 2; }
client_deb=$(ls "$dist"/pellor_*_amd64.deb | sort -V | tail -1)
sim_deb=$(ls "$dist"/pellor-platform-sim_*_amd64.deb | sort -V | tail -1)
old=$(dpkg-deb -f "$client_deb" Version)
new="$old.1"
out="$dist/walk"
rm -rf "$out"
mkdir -p "$out"
export DEBIAN_FRONTEND=noninteractive

failures=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
step() { echo "package-walk: $*"; }
install_for_commands Xvfb:xvfb xdotool:xdotool import:imagemagick sqlite3:sqlite3 xdpyinfo:x11-utils rsync:rsync \
    python3:python3 gpg:gnupg apt-ftparchive:apt-utils setpriv:util-linux journalctl:systemd

# The key file the terminal starts with; the keyring package then installs its own.
keyring=/usr/share/keyrings/pellor-walk-archive-keyring.gpg
package_keyring=/usr/share/keyrings/pellor-archive-keyring.gpg
sources=/etc/apt/sources.list.d/pellor-walk.list
platform_config=/etc/pellor/config.dll
walk_packages=(pellor pellor-platform-sim pellor-config-walk pellor-archive-keyring)
at_exit 'rm -f "$sources" "$keyring"'
# A walk that stopped half-way left its packages behind: start from a terminal without them.
# (The machine's own keyring package, if it has one, is no business of the walk's.)
if dpkg-query -W -f='${Status}' pellor-archive-keyring 2>/dev/null | grep -q "install ok installed" &&
    [ ! -e "$dist/walk-keyring-installed" ]; then
    echo "package-walk: pellor-archive-keyring is installed on this machine; the walk would replace it" >&2
    exit 2
fi
apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${walk_packages[@]}" >/dev/null 2>&1 || true
rm -f "$dist/walk-keyring-installed"

# ---- Version N+1: the same sources with a bumped version and one more schema step ----
step "building version $new with one more schema step (log: $out/package-$new.log)"
src="$dist/walk-next/src"
mkdir -p "$src"
rsync -a --delete --exclude '/build*' --exclude /dist --exclude /demo-run --exclude /.git "$root/" "$src/"
header="$src/data/db/SalesDatabase.h"
steps="$src/data/db/SalesDatabase.cpp"
schema=$(sed -n 's/^inline constexpr int SalesSchemaVersion = \([0-9]*\);/\1/p' "$header")
[ -n "$schema" ] || { echo "package-walk: no SalesSchemaVersion in $header" >&2; exit 1; }
sed -i "s/^inline constexpr int SalesSchemaVersion = $schema;/inline constexpr int SalesSchemaVersion = $((schema + 1));/" "$header"
perl -0pi -e 's/\n\};\nstatic_assert\(std::size\(SchemaSteps\)/\n    "CREATE INDEX tInfo_model ON tInfo (型号);",\n};\nstatic_assert(std::size(SchemaSteps)/' "$steps"
grep -q 'tInfo_model' "$steps" || { echo "package-walk: the schema step did not go into $steps" >&2; exit 1; }
# ccache, where there is one, shares the compiled objects of both versions.
launcher=()
command -v ccache >/dev/null && launcher=(CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1 CCACHE_DIR="${CCACHE_DIR:-/var/tmp/pellor-ccache}")
env "${launcher[@]}" PELLOR_VERSION="$new" PELLOR_PACKAGE_BUILD_DIR="$src/build-package" \
    PELLOR_PACKAGE_OUT="$out/dist-$new" "$src/scripts/package.sh" >"$out/package-$new.log" 2>&1 ||
    { tail -30 "$out/package-$new.log"; exit 1; }
check "version $new is built" [ -s "$out/dist-$new/pellor_${new}_amd64.deb" ]
rm -rf "$out/dist-$new/walk" "$out/dist-$new/repo"

# ---- The repository, with version N only ----
pool="$out/pool"
mkdir -p "$pool"
cp "$client_deb" "$sim_deb" "$pool/"
export PELLOR_REPO_GNUPGHOME="$out/repo-key"
"$root/scripts/repo.sh" "$pool" "$out/repo" >"$out/repo.log" 2>&1 || { cat "$out/repo.log"; exit 1; }
(exec python3 -m http.server --bind 127.0.0.1 0 --directory "$out/repo") >"$out/http.log" 2>&1 &
remember_process $!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*Serving HTTP on [0-9.]* port \([0-9]*\).*/\1/p' "$out/http.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$out/http.log"; echo "package-walk: the repository's server did not start" >&2; exit 1; }
cp "$out/repo/pellor-archive-keyring.gpg" "$keyring"
echo "deb [signed-by=$keyring] http://127.0.0.1:$port stable main" >"$sources"
# Only this repository's index is fetched again; the machine's other lists stay as they are, and
# apt resolves the dependencies from them as usual.
apt_update() {
    apt-get -o Dir::Etc::SourceList="$sources" -o Dir::Etc::SourceParts=/dev/null \
        -o APT::Get::List-Cleanup=0 update >>"$out/apt.log" 2>&1
}
# (Another apt on the machine is waited for, not failed on.) The packages are fetched into a folder
# of the walk's own: apt takes a package from its cache when one of the same name and size is there,
# and every walk builds new settings and N+1 packages under the same versions, so the machine's cache
# would hand the terminal a former walk's config.dll, naming that walk's platform port.
archives="$out/apt-archives"
mkdir -p "$archives/partial"
apt_get() {
    apt-get -o DPkg::Lock::Timeout=600 -o Dir::Cache::Archives="$archives/" -y -q --no-install-recommends "$@" \
        >>"$out/apt.log" 2>&1
}
version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

step "installing $old from http://127.0.0.1:$port (apt log: $out/apt.log)"
apt_update
check "apt installs pellor $old from the signed repository" apt_get install "pellor=$old" "pellor-platform-sim=$old"
check "pellor --version says $old" [ "$(pellor --version)" = "pellor $old" ]

# ---- The platform and its configuration, a package of the chain's from the repository ----
clerks=(pellor-clerk1 pellor-clerk2)
users=(md-walk1 md-walk2)
passwords=(Walk1pw9 Walk2pw9)
stores=("合肥市长江中路家电卖场" "肥西县三河镇家电服务站")
start_platform_sim "$out/platform-sim.log" /usr/lib/pellor-platform-sim/platform_sim --port 0 --sales 300 \
    --start-date recent --account "${users[0]}:${passwords[0]}:2:${stores[0]}" \
    --account "${users[1]}:${passwords[1]}:2:${stores[1]}" --app-name "门店终端 $old"
settings_version=0
platform_settings() { # app name: the platform's config.dll as pellor-config-walk, through the repository
    local folder
    folder=$(mktemp -d)
    /usr/lib/pellor-platform-sim/platform_sim --port "$sim_port" --no-serve --app-name "$1" \
        --write-config "$folder" >/dev/null
    settings_version=$((settings_version + 1))
    rm -f "$pool"/pellor-config-walk_*.deb
    PELLORCTL=/usr/bin/pellorctl "$root/scripts/site-config.sh" --version "$settings_version" walk \
        "$folder/config.dll" "$pool" >>"$out/site-config.log" 2>&1 || { cat "$out/site-config.log"; return 1; }
    rm -rf "$folder"
    "$root/scripts/repo.sh" "$pool" "$out/repo" >>"$out/repo.log" 2>&1 || { cat "$out/repo.log"; return 1; }
    apt_update
    apt_get install pellor-config-walk || return 1
    [ "$(version_of pellor-config-walk)" = "$settings_version" ]
}
check "apt installs the chain's settings, pellor-config-walk, from the repository" platform_settings "门店终端 $old"
check "/etc/pellor/config.dll is the package's conffile" \
    bash -c "dpkg-query -W -f='\${Conffiles}' pellor-config-walk | grep -q '^ $platform_config '"
touch "$dist/walk-keyring-installed"
check "apt installs the repository's keyring package" apt_get install pellor-archive-keyring
echo "deb [signed-by=$package_keyring] http://127.0.0.1:$port stable main" >"$sources"
check "apt reads the repository through the keyring package's file" apt_update

homes=()
for clerk in "${clerks[@]}"; do
    id "$clerk" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$clerk"
    home=$(getent passwd "$clerk" | cut -d: -f6)
    rm -rf "$home/.local/share/pellor" "$home"/*.xml
    homes+=("$home")
done
data_of() { echo "${homes[$1]}/.local/share/pellor/"; }

# ---- The display and the clerks' sessions ----
# -ac: the clerks' clients connect without root's X authority.
start_xvfb 1280x800 -ac
as_clerk() { # index, command...: in the clerk's clean session, so nothing of root's leaks in
    local k=$1
    shift
    setpriv --reuid="${clerks[$k]}" --regid="${clerks[$k]}" --init-groups \
        env -i HOME="${homes[$k]}" USER="${clerks[$k]}" LOGNAME="${clerks[$k]}" PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 DISPLAY="$DISPLAY" "$@"
}
shot() { import -window root "$out/$1.png"; }
rows_of() { sqlite3 "file:$(data_of "$1")qzvdb.db?mode=ro" "select count(*) from tInfo" 2>/dev/null || echo 0; }
schema_of() { sqlite3 "file:$(data_of "$1")qzvdb.db?mode=ro" "pragma user_version" 2>/dev/null || echo none; }

client_pids=("" "")
start_client() { # index: the desktop entry's command, as the clerk
    local k=$1 command
    command=$(sed -n 's/^Exec=//p' /usr/share/applications/net.pellor.Pellor.desktop)
    (exec setpriv --reuid="${clerks[$k]}" --regid="${clerks[$k]}" --init-groups env -i HOME="${homes[$k]}" \
        USER="${clerks[$k]}" LOGNAME="${clerks[$k]}" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        DISPLAY="$DISPLAY" sh -c "exec $command") >>"$out/client-$k.log" 2>&1 &
    client_pids[$k]=$!
    remember_process "${client_pids[$k]}"
}
log_in() { # index, name of the screenshot[, "remembered"]: the login window from the keyboard
    local k=$1 pid=${client_pids[$1]} login
    login=$(wait_window "$pid" '系统登陆') || return 1
    sleep 2
    activate_window "$login" || true
    # A remembered user is in the box and the focus in the password: only the password is typed.
    if [ "${3:-}" != remembered ]; then
        xdo key --window "$login" ctrl+a
        xdo type --window "$login" --delay 30 "${users[$k]}"
        xdo key --window "$login" Tab
    fi
    xdo type --window "$login" --delay 30 "${passwords[$k]}"
    xdo key --window "$login" Return
    wait_window "$pid" 'Tavro' >/dev/null || return 1
    sleep 3
    shot "$2"
}
unlocks_of() { grep -c "INFO unlocked by ${users[$1]}" "$(data_of "$1")pellor.log" 2>/dev/null || true; }
lock_and_unlock() { # index: 系统锁定 in the side group, OK, the password and the unlock picture
    local k=$1 pid=${client_pids[$1]} main lock unlocks
    unlocks=$(unlocks_of "$k")
    main=$(wait_window "$pid" 'Tavro') || return 1
    click_at "$main" 53 547
    sleep 1
    xdo key Return
    lock=$(wait_window "$pid" '系统锁定') || return 1
    activate_window "$lock" || true
    xdo type --window "$lock" --delay 30 "${passwords[$k]}"
    shot "lock-$k"
    click_at "$lock" 173 190
    # The client's log says when the password has opened the lock.
    for _ in $(seq 100); do
        [ "$(unlocks_of "$k")" -gt "$unlocks" ] && return 0
        sleep 0.2
    done
    return 1
}
exit_client() { # index: the close button, OK, then the close button of the exit window
    local k=$1 pid=${client_pids[$1]} main width exit_window app_name
    main=$(wait_window "$pid" 'Tavro') || return 1
    width=$(window_width "$main")
    click_at "$main" $((width - 25)) 10
    sleep 1
    xdo key Return
    sleep 2
    app_name=$(as_clerk "$k" pellorctl config get system AppName)
    exit_window=$(wait_window "$pid" "$app_name") || return 1
    width=$(window_width "$exit_window")
    click_at "$exit_window" $((width - 25)) 10
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.2; done
    return 1
}
synchronised() { # index: the first start's synchronisation has stored the store's sales
    for _ in $(seq 150); do
        [ "$(rows_of "$1")" -gt 0 ] && [ "$(as_clerk "$1" pellorctl config get system DownLoad)" != "2000-01-01 00:00:00" ] &&
            return 0
        sleep 0.2
    done
    return 1
}

# ---- Two clerks on version N ----
for k in 0 1; do
    step "clerk ${clerks[$k]} logs in as ${users[$k]} on $old"
    start_client "$k"
    check "${clerks[$k]} logs in" log_in "$k" "main-$k-$old"
    check "${clerks[$k]}'s first start synchronises the store's sales" synchronised "$k"
    check "${clerks[$k]} locks and unlocks" lock_and_unlock "$k"
    as_clerk "$k" pellorctl export --store "${stores[$k]}" --out "${homes[$k]}/backup-$k.xml" >"$out/export-$k.log" 2>&1 || true
    check "${clerks[$k]} exports a data file of the store's records" \
        bash -c "grep -q '^export: [1-9][0-9]* records written' '$out/export-$k.log' && grep -q '<' '${homes[$k]}/backup-$k.xml'"
    check "the engine processes of ${clerks[$k]} run sandboxed" bash -c \
        "for p in \$(pgrep -u ${clerks[$k]} -f QtWebEngineProcess); do grep -q '^Seccomp:.*2' /proc/\$p/status && exit 0; done; exit 1"
done
step "${clerks[1]} closes the client; ${clerks[0]}'s stays open for the upgrade"
check "${clerks[1]} exits" exit_client 1
declare -a rows_before downloads_before
# What pellorctl status --json says of an account, without what an upgrade changes (the version and
# the schema step).
status_of() {
    as_clerk "$1" pellorctl status --json | python3 -c '
import json, sys
status = json.load(sys.stdin)
for account in status["accounts"]:
    account.pop("schemaVersion", None)
print(json.dumps(status["accounts"], sort_keys=True, ensure_ascii=False))'
}
declare -a status_before
for k in 0 1; do
    status_before[$k]=$(status_of "$k" 2>"$out/status-$k.err" || true)
    check "pellorctl status --json of ${clerks[$k]} names the account's store" \
        grep -q "${stores[$k]}" <<<"${status_before[$k]}"
    rows_before[$k]=$(rows_of "$k")
    downloads_before[$k]=$(as_clerk "$k" pellorctl config get system DownLoad)
    check "${clerks[$k]} remembers ${users[$k]}" [ "$(as_clerk "$k" pellorctl config get system lastuser)" = "${users[$k]}" ]
done
check "the database is at schema $schema" [ "$(schema_of 1)" = "$schema" ]

# ---- Version N+1 reaches the repository; apt upgrades under a running client ----
step "the repository gets $new; apt upgrades while ${clerks[0]}'s client runs"
cp "$out/dist-$new"/*.deb "$pool/"
"$root/scripts/repo.sh" "$pool" "$out/repo" >>"$out/repo.log" 2>&1 || { cat "$out/repo.log"; exit 1; }
apt_update
check "apt sees $new in the repository" bash -c "apt-cache policy pellor | grep -q 'Candidate: $new'"
# The upgrade of this program's packages, not of the whole machine.
check "apt upgrades to $new" apt_get install --only-upgrade pellor pellor-platform-sim
check "pellor --version says $new" [ "$(pellor --version)" = "pellor $new" ]
check "the client that ran during the upgrade still runs" kill -0 "${client_pids[0]}"
check "and still answers: its lock and unlock" lock_and_unlock 0
shot "upgraded-while-running"
check "${clerks[0]} exits the old version" exit_client 0

# ---- New platform settings, and both clerks on N+1 ----
step "the platform sends a new config.dll; both clerks start $new"
check "apt upgrades pellor-config-walk to the platform's new settings" platform_settings "门店终端 $new"
for k in 0 1; do
    start_client "$k"
    check "${clerks[$k]} logs in on $new as the remembered user" log_in "$k" "main-$k-$new" remembered
    check "${clerks[$k]} sees the platform's new settings" \
        [ "$(as_clerk "$k" pellorctl config get system AppName)" = "门店终端 $new" ]
    check "${clerks[$k]} keeps the remembered user" \
        [ "$(as_clerk "$k" pellorctl config get system lastuser)" = "${users[$k]}" ]
    check "${clerks[$k]} keeps the synchronisation time" \
        [ "$(as_clerk "$k" pellorctl config get system DownLoad)" = "${downloads_before[$k]}" ]
    check "${clerks[$k]}'s log records version $new" grep -q "start of version $new" "$(data_of "$k")pellor.log"
    check "pellorctl status --json of ${clerks[$k]} says on $new what it said before" \
        [ "$(status_of "$k" 2>>"$out/status-$k.err" || true)" = "${status_before[$k]}" ]
    check "${clerks[$k]} exits" exit_client "$k"
    # The database takes the new step when the program next opens it: here a synchronisation that
    # asks for everything and adds only what is missing.
    as_clerk "$k" pellorctl db info >"$out/db-info-$k.txt" 2>&1 || true
    as_clerk "$k" pellorctl sync --store "${stores[$k]}" --full >"$out/sync-$k-$new.log" 2>&1 || true
    check "${clerks[$k]} keeps every row (${rows_before[$k]})" [ "$(rows_of "$k")" -eq "${rows_before[$k]}" ]
    check "${clerks[$k]}'s database took the schema step to $((schema + 1))" \
        bash -c "[ \"\$(sqlite3 'file:$(data_of "$k")qzvdb.db?mode=ro' 'pragma user_version')\" = $((schema + 1)) ] &&
            sqlite3 'file:$(data_of "$k")qzvdb.db?mode=ro' 'pragma index_list(tInfo)' | grep -q tInfo_model"
done

# ---- Two stores on one machine: each account is a terminal of its own ----
# The platform sends its lists for the store a terminal identifier last logged in for: were the two
# accounts one terminal, the second login would have the first clerk's synchronisation file the
# other store's sales under its own name. So both log in first, then both synchronise everything.
step "two stores on one machine: both clerks log in with pellorctl, then each synchronises in full"
ctl_login() { # index: pellorctl login with the password on standard input
    printf '%s\n' "${passwords[$1]}" |
        as_clerk "$1" pellorctl login --user "${users[$1]}" --password-stdin >"$out/login-$1.log" 2>&1
}
ctl_sync() { as_clerk "$1" pellorctl sync --store "${stores[$1]}" --full >"$out/sync-$1-store.log" 2>&1; }
stores_of() { sqlite3 "file:$(data_of "$1")qzvdb.db?mode=ro" 'select distinct 单位名称 from tInfo'; }
gids_of() { sqlite3 "file:$(data_of "$1")qzvdb.db?mode=ro" 'select distinct GID from tInfo' | sort; }
terminal_of() {
    as_clerk "$1" pellorctl status --json 2>>"$out/status-$1.err" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["accounts"][0]["terminalId"])'
}
declare -a terminals
for k in 0 1; do check "${clerks[$k]} logs in as ${users[$k]} with pellorctl" ctl_login "$k"; done
for k in 0 1; do
    check "${clerks[$k]} synchronises ${stores[$k]} in full" ctl_sync "$k"
    check "${clerks[$k]}'s table holds the rows of ${stores[$k]} only" [ "$(stores_of "$k")" = "${stores[$k]}" ]
    check "${clerks[$k]}'s terminal.store records the login for ${stores[$k]}" \
        [ "$(sed -n 2p "$(data_of "$k")terminal.store")" = "${stores[$k]}" ]
    terminals[$k]=$(terminal_of "$k" || true)
done
check "the two accounts' tables share no sale (GID)" \
    bash -c '[ -n "$1" ] && [ -n "$2" ] && [ -z "$(comm -12 <(echo "$1") <(echo "$2"))" ]' _ "$(gids_of 0)" "$(gids_of 1)"
check "pellorctl status --json gives each account a terminal of its own (${terminals[0]}, ${terminals[1]})" \
    bash -c '[ -n "$1" ] && [ -n "$2" ] && [ "$1" != "$2" ]' _ "${terminals[0]}" "${terminals[1]}"

# ---- The clerks' errors in the system journal ----
# Debian's journald in a namespace of the walk's own, so the machine's journal is neither needed nor
# touched; the clerks' commands are pointed at it.
journal=pellorwalk$$
step "the clerks' errors reach the journal (namespace $journal)"
machine_id=$(cat /etc/machine-id)
at_exit "rm -rf /run/systemd/journal.$journal /var/log/journal/$machine_id.$journal /run/log/journal/$machine_id.$journal"
(exec /lib/systemd/systemd-journald "$journal") >"$out/journald.log" 2>&1 &
journald_pid=$!
remember_process "$journald_pid"
for _ in $(seq 100); do [ -S "/run/systemd/journal.$journal/socket" ] && break; sleep 0.1; done
check "journald listens in namespace $journal" [ -S "/run/systemd/journal.$journal/socket" ]
# The first clerk asks for the other store's lists on a terminal that logged in for its own; the
# second logs in with a platform that does not answer (a config.dll naming a port nobody serves).
status=0
as_clerk 0 env PELLOR_JOURNAL_NAMESPACE="$journal" pellorctl sync --store "${stores[1]}" --full \
    >"$out/sync-other-store.log" 2>&1 || status=$?
check "a sync of ${clerks[0]} for ${stores[1]} is refused (exit $status)" \
    bash -c "[ $status -ne 0 ] && grep -q '上次登录的门店' '$out/sync-other-store.log'"
down=$(mktemp -d)
at_exit "rm -rf $down"
free_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/lib/pellor-platform-sim/platform_sim --port "$free_port" --no-serve --write-config "$down" >/dev/null
chown -R "${clerks[1]}:" "$down"
status=0
printf '%s\n' "${passwords[1]}" | as_clerk 1 env PELLOR_JOURNAL_NAMESPACE="$journal" pellorctl --app-dir "$down" \
    sync --user "${users[1]}" --password-stdin --full >"$out/sync-unreachable.log" 2>&1 || status=$?
check "a login of ${clerks[1]} to a platform that does not answer fails (exit $status)" [ "$status" -ne 0 ]
journal_entries() { # the namespace's entries of the program, once both errors are there
    for _ in $(seq 50); do
        journalctl --namespace="$journal" -t pellor -o json --no-pager >"$out/journal.json" 2>>"$out/journald.log" || true
        [ "$(grep -c PELLOR_ACCOUNT "$out/journal.json")" -ge 2 ] && return 0
        sleep 0.1
    done
    return 1
}
check "journalctl --namespace=$journal -t pellor holds the clerks' errors" journal_entries
# PELLOR_ACCOUNT is the machine account; the message is masked as in the clerk's log.
journal_has() { # account, store or "", terminal or "", password, text...: an error entry of pellorctl
    # with these fields whose message holds each text and which does not hold the password
    python3 - "$out/journal.json" "$@" <<'PY'
import json, sys
path, account, store, terminal, password, *texts = sys.argv[1:]
for line in open(path, encoding="utf-8"):
    if not line.startswith("{"):
        continue
    e = json.loads(line)
    fields = {"PELLOR_ACCOUNT": account, "PELLOR_PROGRAM": "pellorctl", "PRIORITY": "3",
              "PELLOR_STORE": store, "PELLOR_TERMINAL": terminal}
    if any(want and e.get(name) != want for name, want in fields.items()):
        continue
    if all(text in str(e.get("MESSAGE", "")) for text in texts) and password not in line:
        sys.exit(0)
sys.exit(1)
PY
}
check "the refusal is there with ${clerks[0]}'s account, the store asked for and the terminal" \
    journal_has "${clerks[0]}" "${stores[1]}" "${terminals[0]}" "${passwords[0]}" \
    "sync failed: terminal ${terminals[0]} last logged in for ${stores[0]}"
check "the failed login is there with ${clerks[1]}'s account and its password masked" \
    journal_has "${clerks[1]}" "" "" "${passwords[1]}" "login: cannot download" "pass=***"
check "no entry of the journal holds a clerk's password" \
    bash -c "! grep -q -e '${passwords[0]}' -e '${passwords[1]}' '$out/journal.json'"
stop_process "$journald_pid"
rm -rf "/run/systemd/journal.$journal" "/var/log/journal/$machine_id.$journal" "/run/log/journal/$machine_id.$journal"
check "journald of namespace $journal is stopped and its files gone" bash -c \
    "! kill -0 $journald_pid 2>/dev/null && [ ! -e /run/systemd/journal.$journal ] && [ ! -e /var/log/journal/$machine_id.$journal ]"

# ---- The repository's key rolls over ----
step "the repository's key rolls over"
old_key=$(gpg --homedir "$PELLOR_REPO_GNUPGHOME" --batch --show-keys --with-colons "$package_keyring" 2>/dev/null | awk -F: '/^fpr/ {print $10; exit}')
keyring_before=$(version_of pellor-archive-keyring)
"$root/scripts/repo.sh" --new-key "$pool" "$out/repo" >>"$out/repo.log" 2>&1 || { cat "$out/repo.log"; exit 1; }
check "apt reads the repository signed by the old and the new key" apt_update
check "apt upgrades the keyring package" apt_get install --only-upgrade pellor-archive-keyring
check "the keyring package's new version carries two keys" bash -c \
    "dpkg --compare-versions '$(version_of pellor-archive-keyring)' gt '$keyring_before' &&
     [ \$(gpg --homedir '$PELLOR_REPO_GNUPGHOME' --batch --show-keys --with-colons $package_keyring 2>/dev/null | grep -c '^fpr') -eq 2 ]"
"$root/scripts/repo.sh" --retire-key "$old_key" "$pool" "$out/repo" >>"$out/repo.log" 2>&1 || { cat "$out/repo.log"; exit 1; }
check "apt reads the repository signed by the new key alone" apt_update
check "apt takes the keyring package without the retired key" bash -c \
    "apt-get -o DPkg::Lock::Timeout=600 -o Dir::Cache::Archives='$archives/' -y -q install --only-upgrade \
        pellor-archive-keyring >>'$out/apt.log' 2>&1 &&
     ! gpg --homedir '$PELLOR_REPO_GNUPGHOME' --batch --show-keys --with-colons $package_keyring 2>/dev/null | grep -q '$old_key'"

# ---- A downgrade refuses the newer database and leaves it alone ----
step "downgrade to $old"
check "apt downgrades to $old" apt_get install --allow-downgrades "pellor=$old" "pellor-platform-sim=$old"
fingerprint() { (cd "$(data_of "$1")" && sha256sum qzvdb.db* 2>/dev/null); }
before=$(fingerprint 0)
status=0
as_clerk 0 pellorctl sync --store "${stores[0]}" --full >"$out/sync-downgraded.log" 2>&1 || status=$?
check "$old refuses the newer database (exit $status)" [ "$status" -ne 0 ]
check "and says so in Chinese" grep -q "来自较新版本的程序" "$out/sync-downgraded.log"
check "the newer database keeps its bytes" [ "$(fingerprint 0)" = "$before" ]
as_clerk 0 pellorctl db info >"$out/db-info-downgraded.txt" 2>&1 || true
check "pellorctl db info of $old names the newer schema" grep -q "$((schema + 1))" "$out/db-info-downgraded.txt"
check "the newer database still keeps its bytes" [ "$(fingerprint 0)" = "$before" ]

# ---- Remove and purge leave the clerks' data alone ----
step "apt remove, then apt purge"
declare -a folders
for k in 0 1; do folders[$k]=$(cd "$(data_of "$k")" && find . -type f -exec sha256sum {} + | sort); done
check "apt removes the packages" apt_get remove pellor pellor-platform-sim
check "the program is gone" bash -c "[ ! -e /usr/bin/pellor ] && [ ! -e /usr/lib/pellor ]"
check "apt removes the settings package, its conffile stays" \
    bash -c "apt-get -o DPkg::Lock::Timeout=600 -y -q remove pellor-config-walk >>'$out/apt.log' 2>&1 && [ -f $platform_config ]"
check "apt purges the packages" apt_get purge "${walk_packages[@]}"
rm -f "$dist/walk-keyring-installed"
check "the purge takes /etc/pellor/config.dll" [ ! -e "$platform_config" ]
for k in 0 1; do
    check "${clerks[$k]}'s data folder is as it was" \
        [ "$(cd "$(data_of "$k")" && find . -type f -exec sha256sum {} + | sort)" = "${folders[$k]}" ]
done

echo "package-walk: screenshots and logs in $out"
[ "$failures" -eq 0 ] || { echo "package-walk: $failures check(s) failed" >&2; exit 1; }
echo "package-walk: passed"
