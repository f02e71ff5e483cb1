# Shared by the scripts/measure-*.sh scripts; sourced, not run.
#
# Needs: $work (a private temporary folder) set by the caller.

python=/usr/bin/python3
pulse_fixture=tests/e2e/pulse.py
ticks_per_second="$(getconf CLK_TCK)"

# Runs the calling script again inside a private network namespace (the
# program listens on 127.0.0.1:5170, which must not collide with anything
# else running here). Call as: in_private_network "$0" "$@".
in_private_network() {
    [ -n "${KYREX_PRIVATE_NET:-}" ] && return 0
    local script="$1"; shift
    local unshare=(unshare -n)
    [ "$(id -u)" = 0 ] || unshare=(unshare -rn)
    if "${unshare[@]}" true 2>/dev/null; then
        exec "${unshare[@]}" -- env KYREX_PRIVATE_NET=1 \
            bash -c 'ip link set lo up && exec "$0" "$@"' "$script" "$@"
    fi
    echo "note: no private network namespace; port 5170 must be free here" >&2
}

# Music-like test signal (chords changing every 200 ms over a little noise),
# 16-bit stereo at 48 kHz. Usage: write_music FILE SECONDS
write_music() {
    "$python" tests/e2e/pulse.py music "$1" "$2"
}

# Starts a private PulseAudio daemon in $work/pulse and exports PULSE_SERVER
# for it; stop_pulse ends it.
start_pulse() {
    mkdir -p "$work/pulse"
    eval "export $("$python" "$pulse_fixture" start "$work/pulse")"
}
stop_pulse() {
    [ -d "$work/pulse" ] && "$python" "$pulse_fixture" stop "$work/pulse" >/dev/null 2>&1 || true
}

# Plays FILE to SINK over and over in the background; the player's PID is in $player.
loop_music() {
    (while true; do paplay -d "$2" "$1" 2>/dev/null || exit 0; done) &
    player=$!
}

# CPU time (user + system) of a process, in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# Per-thread CPU ticks of a process: "tid name ticks" lines.
thread_ticks() {
    local stat
    for stat in /proc/"$1"/task/*/stat; do
        awk '{ s = $0; sub(/^[0-9]+ \(/, "", s); name = substr(s, 1, index(s, ") ") - 1);
               sub(/^.*\) /, "", s); split(s, f, " ");
               gsub(/ /, "_", name); print $1, name, f[12] + f[13] }' "$stat" 2>/dev/null || true
    done
}

now() { date +%s.%N; }

# Prints "LABEL  x.xx % of one core over T s" from tick and time differences.
report_share() {
    awk -v c="$2" -v hz="$ticks_per_second" -v t="$3" -v l="$1" \
        'BEGIN { printf "%-44s %6.2f %% of one core over %.1f s\n", l, 100 * c / hz / t, t }'
}

# Prints each thread's share between two thread_ticks snapshots (files) and,
# given the whole process's ticks over the same time, the share of the threads
# that ended meanwhile. Usage: report_threads BEFORE AFTER SECONDS [PROCESS_TICKS]
report_threads() {
    local before="$1" after="$2" seconds="$3" total="${4:-}"
    awk -v hz="$ticks_per_second" -v t="$seconds" -v total="$total" '
        NR == FNR { start[$1] = $3; next }
        { used = $3 - ($1 in start ? start[$1] : 0); live += used; threads++
          if (used > 0) printf "    thread %-7s %-16s %6.2f %%\n", $1, $2, 100 * used / hz / t }
        # Each figure is rounded to whole ticks: a difference of one tick per
        # thread or less says nothing.
        END { if (total != "" && total - live > threads)
                  printf "    threads that ended meanwhile   %6.2f %%\n", 100 * (total - live) / hz / t }
    ' "$before" "$after"
}
