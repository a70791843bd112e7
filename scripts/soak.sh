#!/usr/bin/env bash
# A day at the counter, compressed: the real client on a virtual display against platform_sim for
# MINUTES minutes, driven as a clerk drives it: module buttons and their side items, the store
# report's statistics window with filter changes, lock and unlock, data-file exports and imports
# beside it (through pellorctl on the same data folder). It goes on past MINUTES until the day's
# share is done (1,000 navigations, 200 statistics pages, 50 locks, 20 exports and 20 imports), at
# most twice as long. The memory of the whole process tree (the client and its WebEngine
# processes) is recorded every minute and at the same moment of every round. Writes
# OUT_DIR/memory.tsv, OUT_DIR/rounds.tsv and OUT_DIR/counts.txt, and the table rows to
# $PELLOR_RELIABILITY_TABLE when set.
#
#   soak.sh BUILD_DIR MINUTES OUT_DIR
set -uo pipefail
source "$(dirname "$0")/lib/common.sh"
build=$1
minutes=$2
out=$3
mkdir -p "$out"
app="$out/pellor"
rm -rf "$app"
cmake --install "$build" --prefix "$app" >/dev/null || { echo "soak: cannot install" >&2; exit 2; }

row() {
    [ -n "${PELLOR_RELIABILITY_TABLE:-}" ] && printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$PELLOR_RELIABILITY_TABLE"
    printf '%-40s %-45s %-60s %s\n' "$1" "$2" "$3" "$4"
}

sim_log="$out/platform-sim.log"
start_platform_sim "$sim_log" "$build/platform-sim/platform_sim" --port 0 --sales 3000 --start-date recent \
    --write-config "$app" || { row "soak: start" "the platform server listens" "it did not start" FAIL; exit 1; }
read -r _ user password _ < <(grep -m1 '^account ' "$sim_log")
store=$(grep -m1 '^account ' "$sim_log" | sed 's/.*store=//')

start_xvfb 1280x800 || { row "soak: start" "the display starts" "Xvfb did not start" FAIL; exit 1; }
sampler_pid=""

# The process tree of the client: it and every descendant (WebEngine's zygote, renderers, GPU).
tree() {
    local pids=("$1") i=0
    while [ $i -lt ${#pids[@]} ]; do
        for child in $(pgrep -P "${pids[$i]}" 2>/dev/null); do pids+=("$child"); done
        i=$((i + 1))
    done
    echo "${pids[@]}"
}
# Two figures of the tree, in kB: its proportional set size, and its own memory (the anonymous and
# shared-memory part of that: heaps, the engine's buffers). The rest of the PSS is the files it maps
# (the engine's library alone is ~90 MB of it), whose pages are split with every other process that
# maps them: another WebEngine program starting on the machine lowers the figure, its end raises
# it. Growth is judged on the tree's own memory; the PSS is reported beside it.
memory_kb() {
    local pss=0 own=0 line
    for pid in $(tree "$1"); do
        line=$(awk '/^Pss:/ {p = $2} /^Pss_Anon:/ {a = $2} /^Pss_Shmem:/ {s = $2} END {print p + 0, a + s}' \
            "/proc/$pid/smaps_rollup" 2>/dev/null) || continue # a process that has just ended
        [ -n "$line" ] || continue
        pss=$((pss + ${line% *}))
        own=$((own + ${line#* }))
    done
    echo "$pss $own"
}

export QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM
(cd "$app" && exec ./pellor) >"$out/client.log" 2>&1 &
client_pid=$!
remember_process "$client_pid"

login=$(wait_window "$client_pid" '系统登陆') || { row "soak: start" "the login window shows" "no login window" FAIL; exit 1; }
sleep 4
activate_window "$login" || true
xdo key --window "$login" ctrl+a
xdo type --window "$login" --delay 30 "$user"
xdo key --window "$login" Tab
xdo type --window "$login" --delay 30 "$password"
xdo key --window "$login" Return
main=$(wait_window "$client_pid" 'Tavro') || { row "soak: login" "the main window shows" "no main window" FAIL; exit 1; }
sleep 5

# The same, split by the kind of process (Chromium's --type, the client itself as "client"), so a
# rise can be put down to the process that holds it.
pss_by_kind() {
    local pid kind kb
    for pid in $(tree "$1"); do
        kind=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n 's/^--type=//p' | head -1)
        kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null)
        printf '%s %s\n' "${kind:-client}" "${kb:-0}"
    done | awk '{sum[$1] += $2} END {for (k in sum) printf "%s=%d ", k, sum[k]}'
}

printf 'minute\tpss_kb\town_kb\tprocesses\n' >"$out/memory.tsv"
printf 'minute\tpss_kb by process kind\n' >"$out/memory-by-process.tsv"
(
    for minute in $(seq 0 $((2 * minutes))); do
        kill -0 "$client_pid" 2>/dev/null || break
        read -r pss own < <(memory_kb "$client_pid")
        printf '%s\t%s\t%s\t%s\n' "$minute" "$pss" "$own" "$(tree "$client_pid" | wc -w)" >>"$out/memory.tsv"
        printf '%s\t%s\n' "$minute" "$(pss_by_kind "$client_pid")" >>"$out/memory-by-process.tsv"
        sleep 60
    done
) &
sampler_pid=$!
remember_process "$sampler_pid"

app_name=$("$app/pellorctl" --app-dir "$app" config get system AppName)
navigations=0 statistics=0 filters=0 locks=0 exports=0 imports=0 failures=0
from=$(date -d '-200 days' +%Y-%m-%d)
to=$(date +%Y-%m-%d)
soak_start=$(date +%s)
end=$((soak_start + minutes * 60))
hard_end=$((soak_start + 2 * minutes * 60))
printf 'minute\tpss_kb\town_kb\n' >"$out/rounds.tsv"
day_done() {
    [ "$navigations" -ge 1000 ] && [ $((statistics + filters)) -ge 200 ] && [ "$locks" -ge 50 ] &&
        [ "$exports" -ge 20 ] && [ "$imports" -ge 20 ]
}
loop=0
while kill -0 "$client_pid" 2>/dev/null && [ "$(date +%s)" -lt "$hard_end" ] &&
    { [ "$(date +%s)" -lt "$end" ] || ! day_done; }; do
    loop=$((loop + 1))
    # The six module buttons (x = 7 + 78·k), each followed by two of its side items.
    for k in 0 1 2 3 4 5; do
        click_at "$main" $((7 + 78 * k + 30)) 65 && navigations=$((navigations + 1))
        sleep 1
        [ "$loop" -eq 1 ] && import -window root "$out/module-$k.png" 2>/dev/null
        for y in 150 200; do
            click_at "$main" 60 "$y" && navigations=$((navigations + 1))
            sleep 1
        done
    done
    # The memory at the same moment of every round: the last page loaded and settled. A page being
    # loaded holds tens of MB in the client and its renderer that it gives back once it shows, so
    # a sample at a random moment says more about the moment than about the trend.
    sleep 3
    read -r pss own < <(memory_kb "$client_pid")
    printf '%s\t%s\t%s\n' "$(awk -v s=$(($(date +%s) - soak_start)) 'BEGIN { printf "%.2f", s / 60 }')" \
        "$pss" "$own" >>"$out/rounds.tsv"
    # The store report: statistics over the local records, then filter changes through the keyboard
    # (dates and programme step with the arrow keys; every change reloads page, count and chart).
    if [ $((loop % 2)) -eq 0 ]; then
        click_at "$main" 588 65
        sleep 4
        # The statistics window carries the program's name.
        stat=$(window_of "$client_pid" "$app_name")
        if [ -n "$stat" ]; then
            statistics=$((statistics + 1))
            [ "$statistics" -eq 1 ] && import -window root "$out/statistics.png" 2>/dev/null
            # A step down and back up again, so the filter comes back to where it began.
            for _ in 1 2 3; do
                xdo key --window "$stat" Tab
                for step in Down Up; do
                    xdo key --window "$stat" "$step" && filters=$((filters + 1))
                    sleep 1
                done
            done
            width=$(window_width "$stat")
            [ "$statistics" -eq 1 ] && import -window root "$out/statistics-filtered.png" 2>/dev/null
            click_at "$stat" $((width - 24)) 10
            sleep 1
        else
            failures=$((failures + 1))
            echo "loop $loop: no statistics window" >>"$out/failures.txt"
            [ "$failures" -le 3 ] && import -window root "$out/failure-$failures.png" 2>/dev/null
        fi
    fi
    # The lock, and the login password to open it again: every round.
    click_at "$main" 53 547
    sleep 1
    xdo key Return
    sleep 1
    lock=$(window_of "$client_pid" '系统锁定')
    if [ -n "$lock" ]; then
        [ "$locks" -eq 0 ] && import -window root "$out/lock.png" 2>/dev/null
        # Into the password field, then the 解锁 button (the lock's client area is 340 x 260).
        click_at "$lock" 197 130
        xdo type --delay 20 "$password"
        [ "$locks" -eq 0 ] && import -window root "$out/lock-typed.png" 2>/dev/null
        click_at "$lock" 172 189
        sleep 1
        if [ -z "$(window_of "$client_pid" '系统锁定')" ]; then
            locks=$((locks + 1))
        else
            failures=$((failures + 1))
            echo "loop $loop: the lock did not open with the password" >>"$out/failures.txt"
        fi
    else
        failures=$((failures + 1))
        echo "loop $loop: no lock window" >>"$out/failures.txt"
        [ "$failures" -le 3 ] && import -window root "$out/failure-$failures.png" 2>/dev/null
    fi
    # Data files beside the running client, on its folder and database.
    if [ $((loop % 2)) -eq 1 ]; then
        if "$app/pellorctl" --app-dir "$app" export --store "$store" --out "$out/soak-export.xml" >/dev/null 2>&1; then
            exports=$((exports + 1))
        else failures=$((failures + 1)); fi
        if "$app/pellorctl" --app-dir "$app" import "$out/soak-export.xml" >/dev/null 2>&1; then
            imports=$((imports + 1))
        else failures=$((failures + 1)); fi
    fi
done
alive=yes
kill -0 "$client_pid" 2>/dev/null || alive=no
ran=$((($(date +%s) - soak_start) / 60))
done_text=yes
day_done || done_text=no
sleep 1
stop_process "$sampler_pid"
printf 'navigations %s\nstatistics windows %s\nfilter changes %s\nlock/unlock %s\nexports %s\nimports %s\ndata-file failures %s\nclient alive at the end %s\n' \
    "$navigations" "$statistics" "$filters" "$locks" "$exports" "$imports" "$failures" "$alive" >"$out/counts.txt"

row "soak: ${ran} min of use" "client alive; the day's share done; every statistics, lock and data file works" \
    "$navigations navigations, $statistics statistics ($filters filter changes), $locks locks, $exports exports, $imports imports; share done $done_text; alive $alive; $failures failures" \
    "$([ "$alive" = yes ] && [ "$done_text" = yes ] && [ "$failures" -eq 0 ] && echo pass || echo FAIL)"
# Growth after the first five minutes, from the samples taken at the same moment of every round:
# the median of the rounds in minutes 5 to 9 against the median of the rounds in the last five
# minutes, of the tree's own memory (judged) and of its PSS (reported). The highest PSS of the
# once-a-minute samples (taken whatever the client was doing) is reported beside them.
growth=$(awk -F'\t' -v minutes="$ran" '
    function median(a, n,    i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    FNR == 1 { file++; next }
    file == 1 && $1 >= 5 && $1 < 10 { nb++; bp[nb] = $2; bo[nb] = $3 }
    file == 1 && $1 >= 10 && $1 >= minutes - 5 { ne++; ep[ne] = $2; eo[ne] = $3 }
    file == 2 && $1 >= 5 && $2 > top { top = $2 }
    END {
        if (nb == 0 || ne == 0) { print "n/a"; exit }
        o1 = median(bo, nb); o2 = median(eo, ne); p1 = median(bp, nb); p2 = median(ep, ne)
        printf "%.1f %d %d %.1f %d %d %d %d %d", (o2 - o1) * 100 / o1, o1 / 1024, o2 / 1024,
            (p2 - p1) * 100 / p1, p1 / 1024, p2 / 1024, top / 1024, nb, ne
    }' "$out/rounds.tsv" "$out/memory.tsv")
read -r growth_pct own1 own2 pss_pct pss1 pss2 top_mb base_rounds last_rounds <<<"$growth"
row "soak: memory of the process tree" "its own memory grows at most 10 % after minute 5" \
    "own (anonymous + shared memory): minutes 5-9 ${own1:-?} MB, last five ${own2:-?} MB: ${growth_pct} %; PSS ${pss1:-?} -> ${pss2:-?} MB: ${pss_pct:-?} % (medians of ${base_rounds:-0} and ${last_rounds:-0} rounds); highest PSS of the minute samples ${top_mb:-?} MB" \
    "$(awk -v g="$growth_pct" 'BEGIN {print (g != "n/a" && g <= 10) ? "pass" : "FAIL"}')"

# The memory curves of the rounds as a small picture, where ImageMagick is at hand (the demo's
# screenshots use it): the tree's own memory in blue, its PSS in grey.
if command -v convert >/dev/null && [ "$(wc -l <"$out/rounds.tsv")" -gt 2 ]; then
    awk -F'\t' -v W=640 -v H=320 -v minutes="$ran" '
        NR > 1 { n++; m[n] = $1; p[n] = $2 / 1024; o[n] = $3 / 1024; if (p[n] > top) top = p[n] }
        END {
            top = int(top * 1.2 / 100 + 1) * 100; last = minutes < 1 ? 1 : minutes
            for (i = 1; i <= n; i++) {
                x = 50 + m[i] * (W - 70) / last
                pl = pl sprintf(" %d,%d", x, H - 40 - p[i] * (H - 70) / top)
                ol = ol sprintf(" %d,%d", x, H - 40 - o[i] * (H - 70) / top)
            }
            printf "-draw \"line 50,%d %d,%d\" ", H - 40, W - 20, H - 40
            printf "-draw \"line 50,30 50,%d\" ", H - 40
            printf "-draw \"text 5,35 \x27%d MB\x27\" -draw \"text 5,%d \x270\x27\" ", top, H - 36
            printf "-draw \"text %d,%d \x27%d min\x27\" ", W - 70, H - 20, last
            printf "-draw \"text 120,18 \x27client process tree, MB: own memory (blue), PSS (grey)\x27\" "
            printf "-fill none -stroke gray60 -strokewidth 1 -draw \"polyline%s\" ", pl
            printf "-stroke blue -strokewidth 2 -draw \"polyline%s\"", ol
        }' "$out/rounds.tsv" >"$out/plot.args"
    eval convert -size 640x320 xc:white -font DejaVu-Sans -pointsize 12 -fill black "$(cat "$out/plot.args")" "$out/memory.png" 2>/dev/null || true
fi
