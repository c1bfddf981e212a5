#!/usr/bin/env bash
# Time from starting a program to its window on screen (Xvfb), taken from the X server's own
# notice that the window was mapped (bench/window_watch), the median of 7 starts. First the
# yardsticks: an empty Qt window, the same with one label (what any text costs: fontconfig's
# configuration, the first font) and a window with only the recorder's controls (what the
# controls themselves cost); then the recorder with a virtual capture device and with a sound
# server of its own (no update server asked). Then the recorder while its start-up update check
# meets a server that answers, a refused connection, a connection that is never accepted, a
# server that accepts and stays silent, and one that trickles a header line every 10 s: the check
# runs beside the window, so these rows should match the first table. Nothing polls while a
# program starts, but run it on a quiet machine all the same.
# Usage: bench/startup.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
program=$build/app/zeltosonaro
empty=$build/bench/empty_window
watch=$build/bench/window_watch
work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-server.sh"
trap 'stop_test_server; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

display=:$((70 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=$display QT_QPA_PLATFORM=xcb HOME=$work XDG_RUNTIME_DIR=$work
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
unset ZS_UPDATE_HOST http_proxy
runs=7

seconds_to_window() { # title-pattern command...: the seconds to the window, then the processor
    # seconds of all its threads, which hardly move with the machine's other work.
    "$watch" "$@" || { echo "no window from ${*:2}" >&2; exit 1; }
}

median() { # command...: the medians of $runs wall-clock and processor times
    local times
    times=$(for _ in $(seq "$runs"); do "$@"; done)
    echo "$(cut -d' ' -f1 <<<"$times" | sort -n | sed -n "$(((runs + 1) / 2))p")" \
        "$(cut -d' ' -f2 <<<"$times" | sort -n | sed -n "$(((runs + 1) / 2))p")"
}

recorder() { median seconds_to_window "^Zelto Sonaro - " "$program"; }

printf '%-44s %8s %6s %8s %6s\n' "start-up to the window (median of $runs)" seconds ratio \
    "CPU s" ratio
read -r empty_seconds empty_cpu < <(median seconds_to_window "^Empty Qt window$" "$empty")
row() { # label "wall cpu"
    local wall cpu
    read -r wall cpu <<<"$2"
    printf '%-44s %8.3f %6.2f %8.3f %6.2f\n' "$1" "$wall" "$(echo "$wall / $empty_seconds" | bc -l)" \
        "$cpu" "$(echo "$cpu / $empty_cpu" | bc -l)"
}
row "empty Qt window" "$empty_seconds $empty_cpu"
row "empty Qt window with one label" \
    "$(median seconds_to_window "^Empty Qt window$" "$empty" "Qualità (Hz)")"
row "the recorder's controls alone" \
    "$(median seconds_to_window "^Recorder controls only$" "$build/bench/widgets_window")"
row "recorder, virtual device, no sound server" \
    "$(PULSE_SERVER=unix:/nonexistent ZS_VIRTUAL_CAPTURE=tone recorder)"
start_test_server "$work"
row "recorder, sound server" "$(recorder)"
stop_test_server
unset PULSE_SERVER
echo

# The update check. A host that is looked up (a build's default host under .invalid is never
# asked); every request goes to the proxy of the row.
export ZS_VIRTUAL_CAPTURE=tone ZS_UPDATE_HOST=updates.test
python3 - "$work" <<'PY' &
import http.server, socket, sys, threading, time
page = (b'<HTML><HEAD>\n<META NAME="wuProduct" CONTENT="Zelto Sonaro">\n'
        b'<META NAME="wuVersion" CONTENT="0.0.0.1">\n</HEAD></HTML>\n')
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def log_message(self, *args):
        pass
served = http.server.HTTPServer(("127.0.0.1", 0), Page)
threading.Thread(target=served.serve_forever, daemon=True).start()

unaccepted = socket.socket()
unaccepted.bind(("127.0.0.1", 0))
unaccepted.listen(0)
# Fill the backlog so that further connection attempts wait unanswered.
held = []
for _ in range(3):
    attempt = socket.socket()
    attempt.setblocking(False)
    attempt.connect_ex(unaccepted.getsockname())
    held.append(attempt)

def serve(listener, talk):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=talk, args=(connection,), daemon=True).start()

def silent(connection):
    while connection.recv(4096):
        pass

def trickle(connection):
    try:
        connection.recv(4096)
        connection.sendall(b"HTTP/1.0 200 OK\r\n")
        for line in range(1000):
            time.sleep(10)
            connection.sendall(b"X-Trickle: %d\r\n" % line)
    except OSError:
        pass

ports = [served.server_port, unaccepted.getsockname()[1]]
for talk in (silent, trickle):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    ports.append(listener.getsockname()[1])
    threading.Thread(target=serve, args=(listener, talk), daemon=True).start()
open(sys.argv[1] + "/ports", "w").write(" ".join(map(str, ports)) + "\n")
threading.Event().wait()
PY
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
[ -s "$work/ports" ] || { echo "the test proxies did not start" >&2; exit 1; }
read -r served_port unaccepted_port silent_port trickle_port < "$work/ports"

checked() { http_proxy=$1 recorder; }
printf '%-44s %8s %6s %8s %6s\n' "update server (virtual device)" seconds ratio "CPU s" ratio
row "answers" "$(checked "http://127.0.0.1:$served_port")"
row "refuses the connection" "$(checked "http://127.0.0.1:9")"
row "never accepts" "$(checked "http://127.0.0.1:$unaccepted_port")"
row "accepts and stays silent" "$(checked "http://127.0.0.1:$silent_port")"
row "trickles a line every 10 s" "$(checked "http://127.0.0.1:$trickle_port")"
