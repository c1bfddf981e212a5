# Sourced through common.sh: start_test_server starts a PulseAudio server of the benchmark's own
# in the folder $1 (a 1 kHz tone into a null sink, whose monitor is the default source) and points
# this shell's clients at it; stop_test_server ends it.
start_test_server() { # work-folder
    local work=$1
    mkdir -m 700 "$work/run"
    HOME=$work XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse \
        PULSE_STATE_PATH=$work/state \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --log-target="file:$work/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" \
        -L "module-null-sink sink_name=nullsink rate=44100" \
        -L "module-sine sink=nullsink frequency=1000" </dev/null &
    server=$!
    for _ in $(seq 200); do
        [ -S "$work/native" ] && break
        sleep 0.05
    done
    export PULSE_SERVER=unix:$work/native HOME=$work XDG_RUNTIME_DIR=$work/run
    unset ZS_VIRTUAL_CAPTURE
    pactl set-default-source nullsink.monitor
}

stop_test_server() {
    if [ -n "${server:-}" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
}
