#!/usr/bin/env bash
# Time from starting the recorder to its window on screen while the start-up update check meets
# a server that answers, a refused connection, a connection that is never accepted, a server
# that accepts and stays silent, and one that trickles a header line every 10 s. The check runs
# beside the window, so every row should read well under a second.
# Usage: bench/startup.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
program=$build/app/zeltosonaro
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:77 QT_QPA_PLATFORM=xcb HOME=$work XDG_RUNTIME_DIR=$work ZS_VIRTUAL_CAPTURE=tone
# A host that is looked up (a build's default host under .invalid is never asked); every
# request goes to the proxy of the row.
export ZS_UPDATE_HOST=updates.test
sleep 1

# The proxies: one serves the information page, one never accepts, one accepts and stays
# silent, one trickles.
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

time_to_window() { # proxy [update host]
    local start end
    start=$(date +%s.%N)
    http_proxy=$1 ZS_UPDATE_HOST=${2:-$ZS_UPDATE_HOST} "$program" >/dev/null 2>&1 &
    local pid=$!
    timeout 60 xdotool search --sync --onlyvisible --name "^Zelto Sonaro - " >/dev/null
    end=$(date +%s.%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$end - $start" | bc
}

# The median of three starts: the machine's other work shows in single runs.
median_to_window() {
    for _ in 1 2 3; do time_to_window "$@"; done | sort -n | sed -n 2p
}

printf '%-32s %s\n' "update server" "seconds to the window (median of 3)"
printf '%-32s %.2f\n' "none (host under .invalid)" \
    "$(median_to_window "http://127.0.0.1:9" updates.zeltosonaro.invalid)"
printf '%-32s %.2f\n' "answers" "$(median_to_window "http://127.0.0.1:$served_port")"
printf '%-32s %.2f\n' "refuses the connection" "$(median_to_window "http://127.0.0.1:9")"
printf '%-32s %.2f\n' "never accepts" "$(median_to_window "http://127.0.0.1:$unaccepted_port")"
printf '%-32s %.2f\n' "accepts and stays silent" "$(median_to_window "http://127.0.0.1:$silent_port")"
printf '%-32s %.2f\n' "trickles a line every 10 s" "$(median_to_window "http://127.0.0.1:$trickle_port")"
