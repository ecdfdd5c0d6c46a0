# shellcheck shell=bash disable=SC2034 # XVFB_* are for the sourcing script
# Shell functions for scripts that run the program on a display of their own
# (tests/lab.sh, bench/measure.sh). Source it from bash.

# True while the process runs (a zombie counts as gone).
alive() {
    local state
    state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z ]]
}

# Ends a process started here: TERM, then KILL after 5 s.
stop_process() {
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 50); do
        alive "$1" || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# start_xvfb LOG [PREFIX...]: starts Xvfb on the first free display from :90,
# run through PREFIX (nsenter into a network namespace, say: X's abstract
# socket belongs to one). Sets XVFB_PID and XVFB_DISPLAY; fails if no display
# could be started. With -noreset: by default the server resets whenever its
# last client leaves, and a client that connects meanwhile (a slow program
# after the lab's xwininfo polls) is refused.
start_xvfb() {
    local log=$1 n pid
    shift
    for n in $(seq 90 189); do
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
        "$@" Xvfb ":$n" -nolisten tcp -noreset -screen 0 640x480x24 >>"$log" 2>&1 &
        pid=$!
        for _ in $(seq 100); do
            alive "$pid" || break
            if "$@" env DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
                # The lock holds the server's pid: the display is ours, not
                # one that another run started meanwhile.
                if [[ $(tr -dc 0-9 <"/tmp/.X$n-lock" 2>/dev/null) == "$pid" ]]; then
                    XVFB_PID=$pid
                    XVFB_DISPLAY=:$n
                    return 0
                fi
                break
            fi
            sleep 0.1
        done
        stop_process "$pid"
    done
    return 1
}
