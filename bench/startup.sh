#!/usr/bin/env bash
# Time from starting the recorder to its window on screen, with the start-up update check
# answered by a local server, refused, and never answered (the connect time-out bounds it).
# Usage: bench/startup.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
program=$build/app/zeltosonaro
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:77 QT_QPA_PLATFORM=xcb HOME=$work XDG_RUNTIME_DIR=$work ZS_VIRTUAL_CAPTURE=tone
sleep 1

# A proxy that serves the information page for any address, and one that never accepts.
python3 - "$work" <<'PY' &
import http.server, socket, sys, threading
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
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(0)
# Fill the silent listener's backlog so that further connection attempts wait unanswered.
held = []
for _ in range(3):
    attempt = socket.socket()
    attempt.setblocking(False)
    attempt.connect_ex(silent.getsockname())
    held.append(attempt)
open(sys.argv[1] + "/ports", "w").write(f"{served.server_port} {silent.getsockname()[1]}\n")
served.serve_forever()
PY
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
[ -s "$work/ports" ] || { echo "the test proxies did not start" >&2; exit 1; }
read -r served_port silent_port < "$work/ports"

time_to_window() { # proxy
    local start end
    start=$(date +%s.%N)
    http_proxy=$1 "$program" >/dev/null 2>&1 &
    local pid=$!
    timeout 60 xdotool search --sync --onlyvisible --name "^Zelto Sonaro - " >/dev/null
    end=$(date +%s.%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$end - $start" | bc
}

printf '%-32s %s\n' "update server" "seconds to the window"
printf '%-32s %.2f\n' "local server answers" "$(time_to_window "http://127.0.0.1:$served_port")"
printf '%-32s %.2f\n' "connection refused" "$(time_to_window "http://127.0.0.1:9")"
printf '%-32s %.2f\n' "never answers" "$(time_to_window "http://127.0.0.1:$silent_port")"
