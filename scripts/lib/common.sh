# The plumbing the scripts share: what runs when a script ends, the Debian packages it needs, a
# virtual display, the local platform server, xdotool, and the client's windows. Sourced, after the
# script's own `set` line:
#   source "$(dirname "$0")/lib/common.sh"
# It sets no shell options (each script keeps its own). It owns the EXIT trap: a script adds what
# it needs done at the end with at_exit rather than a trap of its own, and every process it starts
# and wants stopped goes through remember_process.

script_name=$(basename "$0" .sh)

# ---- The end of a script ------------------------------------------------------------------------

# Steps run last-registered first: a process stops before the folder it writes into goes.
exit_steps=()
at_exit() { exit_steps+=("$*"); }
run_exit_steps() {
    local i
    for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}" || true; done
    exit_steps=()
}
trap run_exit_steps EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Whether process PID runs: a child that has ended and was not yet waited for does not.
running() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ]
}
# The start time of process PID (the 22nd field of its stat, after the name in parentheses): with
# it, a process id that was given again to another process after ours ended is told apart.
start_time_of() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }

# Stops process PID, which this script started, if it still runs: TERM, up to five seconds for it
# to end, then KILL. With START (its start_time_of), only that very process.
stop_process() {
    local pid=$1 start=${2:-} i
    [ -n "$pid" ] || return 0
    if running "$pid" && { [ -z "$start" ] || [ "$(start_time_of "$pid")" = "$start" ]; }; then
        # (It may end by itself between the look and the signal: nothing to report then.)
        kill "$pid" 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do running "$pid" || break; sleep 0.1; done
        if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    # Reaps it when it is our child; for another process wait only says that it is not.
    wait "$pid" 2>/dev/null || true
}
# Has process PID stopped when the script ends.
remember_process() { at_exit "stop_process $1 $(start_time_of "$1")"; }

# A folder for the plumbing's own files (the display number, the logs of Xvfb and apt).
plumbing=$(mktemp -d "${TMPDIR:-/tmp}/pellor-$script_name.XXXXXX")
at_exit 'rm -rf "$plumbing"'

# ---- Debian packages ----------------------------------------------------------------------------

# Installs those of the Debian packages PACKAGE... that are not installed, with apt-get (through
# sudo when not root). Another apt at work on the machine is waited for. When apt-get fails, its
# output is shown and the status is 1.
install_missing() {
    local absent=() package sudo_cmd=() log="$plumbing/apt.log"
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || absent+=("$package")
    done
    [ ${#absent[@]} -gt 0 ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "$script_name: installing ${absent[*]}"
    if ! {
        "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq &&
            "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
                install -y -qq --no-install-recommends "${absent[@]}"
    } >"$log" 2>&1; then
        echo "$script_name: apt-get could not install ${absent[*]}; its output:" >&2
        sed 's/^/  /' "$log" >&2
        return 1
    fi
}
# The same for commands: installs PACKAGE of each COMMAND:PACKAGE whose command is not on the PATH.
install_for_commands() {
    local pair packages=()
    for pair in "$@"; do command -v "${pair%%:*}" >/dev/null || packages+=("${pair#*:}"); done
    [ ${#packages[@]} -eq 0 ] || install_missing "${packages[@]}"
}

# ---- The display --------------------------------------------------------------------------------

# Starts Xvfb with one screen of WIDTHxHEIGHT and exports DISPLAY once it accepts clients; sets
# xvfb_pid. Xvfb picks a free display number itself and writes it when it is ready (-displayfd), so
# two scripts starting at once never race for a number. -noreset: without it Xvfb resets when its
# last client leaves and refuses a client that connects during the reset (the accessibility bus
# and the client come and go). Fails with Xvfb's own output when no display comes up. Its output
# goes to $xvfb_log when the script names a file there.
#   start_xvfb WIDTHxHEIGHT [XVFB_OPTION...]
start_xvfb() {
    local size=$1 number log i
    shift
    number=$(mktemp "$plumbing/display.XXXXXX")
    log=${xvfb_log:-$number.log}
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset "$@" 3>"$number" >"$log" 2>&1 &
    xvfb_pid=$!
    remember_process "$xvfb_pid"
    for ((i = 0; i < 200; i++)); do
        grep -q '^[0-9][0-9]*$' "$number" && break
        running "$xvfb_pid" || break
        sleep 0.1
    done
    if ! grep -q '^[0-9][0-9]*$' "$number"; then
        echo "$script_name: Xvfb did not start a display (Xvfb -screen 0 ${size}x24 $*); its output ends:" >&2
        tail -n 20 "$log" | sed 's/^/  /' >&2
        return 1
    fi
    DISPLAY=":$(head -1 "$number")"
    export DISPLAY
}

# ---- The local platform server ------------------------------------------------------------------

# Starts the platform server with its output in LOG and waits until it listens, its account lines
# are out and, with --write-config, config.dll is in place; sets sim_pid, sim_url and sim_port.
# When it does not come up within 30 seconds, says so with the binary, the port and the server's own
# output, and the status is 1.
#   start_platform_sim LOG COMMAND [ARG...]   COMMAND is platform_sim, or runs it (chroot, setpriv)
start_platform_sim() {
    local log=$1 binary="" port="" previous="" writes_config=0 arg i
    shift
    for arg in "$@"; do
        [ "$previous" = --port ] && port=$arg
        [ "$arg" = --write-config ] && writes_config=1
        case $arg in *platform_sim) [ -n "$binary" ] || binary=$arg ;; esac
        previous=$arg
    done
    "$@" >"$log" 2>&1 &
    sim_pid=$!
    remember_process "$sim_pid"
    # The first line is out once it listens; the account lines follow it, and the note that
    # config.dll is written comes last.
    for ((i = 0; i < 300; i++)); do
        if grep -q '^listening on' "$log" 2>/dev/null; then
            if [ "$writes_config" -eq 1 ]; then
                grep -q '^platform_sim: wrote' "$log" && break
            else
                grep -q '^account ' "$log" && break
            fi
        fi
        running "$sim_pid" || break
        sleep 0.1
    done
    sim_url=$(sed -n 's/^listening on //p' "$log" | head -1)
    if [ -z "$sim_url" ] || ! running "$sim_pid"; then
        [ "$port" = 0 ] && port="0 (any free port)"
        echo "$script_name: the platform server ${binary:-$1} did not come up on port ${port:-8080}" \
            "($(running "$sim_pid" && echo "still not listening after 30 s" || echo "it ended")); its output:" >&2
        sed 's/^/  /' "$log" >&2
        return 1
    fi
    # shellcheck disable=SC2034 # for the scripts that address the server by its port
    sim_port=$(sed -n 's|.*:\([0-9][0-9]*\)/*$|\1|p' <<<"$sim_url")
}

# ---- xdotool ------------------------------------------------------------------------------------

# xdotool, its errors on standard error, less the warning it gives on every call under Xvfb, which
# has no window manager to report the focused window ("XGetInputFocus returned the focused window
# of 1"). The status is xdotool's.
xdo() {
    local statuses
    { xdotool "$@" 2>&1 1>&3 3>&- | { grep -v 'XGetInputFocus' >&2 || true; }; statuses=("${PIPESTATUS[@]}"); } 3>&1 || true
    return "${statuses[0]}"
}

# Gives WINDOW the keyboard the way a window manager does. Xvfb has none: xdotool then says that
# the window manager lacks _NET_ACTIVE_WINDOW and does nothing, which is no fault of the walk (the
# window that opened last has the keyboard, and keys go to a window by its id); any other error is
# reported and the status is 1.
activate_window() {
    local errors status=0
    errors=$(xdotool windowactivate --sync "$1" 2>&1 >/dev/null) || status=$?
    errors=$(grep -v -e 'XGetInputFocus' <<<"$errors" || true)
    if grep -q -e '_NET_ACTIVE_WINDOW' <<<"$errors"; then return 0; fi
    [ -z "$errors" ] || echo "$errors" >&2
    return "$status"
}

# The window with the keyboard focus, or nothing while the focus is on the root window (Xvfb's
# start, without a window manager): xdotool then fails on window 1, which is no fault.
focused_window() {
    local id status=0
    id=$(xdotool getwindowfocus 2>"$plumbing/focus.err") || status=$?
    if [ "$status" -ne 0 ] && grep -q 'focused window of 1' "$plumbing/focus.err"; then return 0; fi
    grep -v 'XGetInputFocus' "$plumbing/focus.err" >&2 || true
    echo "$id"
    return "$status"
}

# A click at X, Y of WINDOW.
click_at() { xdo mousemove --window "$1" "$2" "$3" click 1; }
# The width of WINDOW in pixels (the close buttons sit at a fixed distance from the right edge).
window_width() { xdo getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }

# ---- The client's windows -----------------------------------------------------------------------

# A window is found by its owner and its whole title: the visible window of process PID titled
# TITLE (the last when there are several), or nothing. The title is matched as it stands: a
# statistics window titled with the program's name is not the exit window of another client, nor
# a window whose title only contains it.
#   window_of PID TITLE
window_of() {
    local pattern
    pattern=$(sed 's/[][\.^$*+?(){}|]/\\&/g' <<<"$2")
    # --all: both the process and the title must match (xdotool's default takes either). No window
    # yet is an empty answer, not an error: xdotool's status 1 then says nothing.
    xdo search --all --onlyvisible --pid "$1" --name "^$pattern\$" | tail -1 || true
}
# Waits for that window (up to SECONDS, default 60) and prints its id; says what it waited for
# when the window does not show or the process ends first, and the status is 1.
#   wait_window PID TITLE [SECONDS]
wait_window() {
    local pid=$1 title=$2 limit=${3:-60} id end
    end=$((SECONDS + limit))
    while :; do
        id=$(window_of "$pid" "$title")
        [ -n "$id" ] && { echo "$id"; return 0; }
        if ! running "$pid"; then
            echo "$script_name: process $pid ended without a window '$title'" >&2
            return 1
        fi
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.2
    done
    echo "$script_name: no window '$title' of process $pid within $limit s" >&2
    return 1
}
