#!/usr/bin/env bash
# The service at work without any hardware: a simulated RTU line with the example meter and
# inverters, the example catalogue pointed at that line, the service in a folder of its own,
# and the requests a newcomer sends next, each with its answer. Serves until Ctrl-C, then ends
# what it started and removes its folder.
#
# Environment:
#   BUILD_DIR=DIR            where the binaries are (default: build); built there if missing
#                            or older than the sources
#   VANTREL_DEMO_BUILD=no    use the binaries as they are: no package install, no build
#   VANTREL_DEMO_SECONDS=N   end by itself after N seconds of serving (for tests)
#   TMPDIR                   where the working folder is made (default /tmp)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m -- "${BUILD_DIR:-$root/build}")"
url="http://127.0.0.1:8383"
work=""
sim_pid=""
service_pid=""
timer_pid=""

say() { printf '%s\n' "$*"; }
fail() {
    say "demo: $*" >&2
    exit 1
}

# --- clean-up: every process this script started, then its folder ---------------------------

stop_process() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    trap - INT TERM EXIT
    stop_process "$timer_pid"
    stop_process "$service_pid"
    stop_process "$sim_pid"
    timer_pid=""
    service_pid=""
    sim_pid=""
    if [ -n "$work" ]; then
        rm -rf --one-file-system -- "$work"
        work=""
    fi
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# --- the binaries ------------------------------------------------------------------------------

binaries=(vantrel-modbusd vantrel-rtu-sim vantrel-catalogue-check vantrel-ctl)

needs_build() {
    local binary
    for binary in "${binaries[@]}"; do
        [ -x "$build/$binary" ] || return 0
        if [ -n "$(find "$root/src" "$root/tools" "$root/CMakeLists.txt" -newer "$build/$binary" \
            -type f -print -quit)" ]; then
            return 0
        fi
    done
    return 1
}

prepare_binaries() {
    if [ "${VANTREL_DEMO_BUILD:-yes}" = "no" ]; then
        return
    fi
    "$root/scripts/install-deps.sh"
    if needs_build; then
        say "Building into $build (the first build takes a few minutes) ..."
        local log
        log="$(mktemp)"
        if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" &&
            cmake --build "$build" -j"$(nproc)" --target "${binaries[@]}"; } >"$log" 2>&1; then
            cat "$log" >&2
            rm -f "$log"
            fail "the build failed"
        fi
        rm -f "$log"
    fi
    command -v curl >/dev/null || fail "curl is missing (scripts/install-deps.sh installs it)"
}

# --- waiting, with a deadline, for a line to appear in a file ----------------------------------

wait_for_line() {
    local file="$1" pattern="$2" pid="$3" what="$4"
    for _ in $(seq 300); do
        if grep -q -- "$pattern" "$file" 2>/dev/null; then
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    say "demo: $what did not start; what it wrote:" >&2
    cat "$work"/*.out "$work"/*.err >&2 2>/dev/null || true
    exit 1
}

# --- the simulated line, the catalogue and the service -----------------------------------------

start_simulator() {
    "$build/vantrel-rtu-sim" --map "$root/examples/simulator/demo-line.yaml" \
        --link "$work/ttyDEMO" --log "$work/rtu-sim.log" >"$work/rtu-sim.out" 2>"$work/rtu-sim.err" &
    sim_pid=$!
    wait_for_line "$work/rtu-sim.out" "/" "$sim_pid" "the simulator"
}

# The example catalogue as shipped, with its serial port replaced by the simulated line.
lay_out_catalogue() {
    cp -r "$root/examples/devices.d" "$root/examples/datapoints.d" "$work/"
    local file
    for file in "$work"/devices.d/*.yaml; do
        sed -i "s|/dev/ttyUSB0|$work/ttyDEMO|g" "$file"
    done
}

start_service() {
    (cd "$work" && exec "$build/vantrel-modbusd") >"$work/service.out" 2>"$work/service.err" &
    service_pid=$!
    for _ in $(seq 300); do
        grep -q "^Server started successfully$" "$work/service.out" 2>/dev/null && return 0
        if grep -q "^Error starting Server$" "$work/service.out" 2>/dev/null; then
            fail "the service could not open port 8383; is another one running? (ss -ltnp)"
        fi
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    say "demo: the service did not start; what it wrote:" >&2
    cat "$work/service.out" "$work/service.err" >&2
    exit 1
}

# --- requests ----------------------------------------------------------------------------------

pretty() {
    if command -v python3 >/dev/null; then
        python3 -m json.tool 2>/dev/null || cat
    else
        cat
    fi
}

# Sends one JSON-RPC request, shows it as the curl command a reader can paste, then the answer.
# The answer is also kept in $answer.
answer=""
request() {
    local body="$1"
    say
    say "\$ curl -s $url -H 'Content-Type: application/json' -d '$body'"
    answer="$(curl -s --max-time 120 "$url" -H 'Content-Type: application/json' -d "$body")" ||
        fail "no answer from the service"
    printf '%s\n' "$answer" | pretty
}

# The "connectionParams" of the first find of a model in a discovery answer, or in the
# "finds" of a scan's status.
connection_of() {
    local identifier="$1"
    printf '%s' "$answer" | python3 -c '
import json, sys
identifier = sys.argv[1]
result = json.load(sys.stdin).get("result")
finds = result.get("finds") if isinstance(result, dict) else result
for find in finds or []:
    if ("identifier=" + identifier + ";") in find["connectionParams"]:
        print(find["connectionParams"])
        break
' "$identifier"
}

# One member of the result of the last answer, as text.
result_member() {
    printf '%s' "$answer" | python3 -c '
import json, sys
print(json.load(sys.stdin)["result"][sys.argv[1]])
' "$1"
}

# Polls a background scan twice a second, one line of progress each time, until it has ended;
# then shows its final status in full (kept in $answer).
watch_scan() {
    local id="$1" body status
    body='{"jsonrpc":"2.0","id":2,"method":"getDiscoveryStatus","params":{"scanId":"'"$id"'"}}'
    say
    say "\$ curl -s $url -H 'Content-Type: application/json' -d '$body'   # every 0.5 s"
    for _ in $(seq 240); do
        answer="$(curl -s --max-time 10 "$url" -H 'Content-Type: application/json' -d "$body")" ||
            fail "no answer from the service"
        status="$(printf '%s' "$answer" | python3 -c '
import json, sys
s = json.load(sys.stdin)["result"]
print("%s: %d of %d probes, %d found, %.1f s" % (s["state"], s["probesDone"], s["probesTotal"],
      len(s["finds"]), s["elapsedSeconds"]))
')"
        say "  scan $id $status"
        [ "${status%%:*}" = "running" ] || break
        sleep 0.5
    done
    printf '%s\n' "$answer" | pretty
}

show_requests() {
    say "== Which models does the catalogue hold?"
    request '{"jsonrpc":"2.0","id":1,"method":"getSupportedModels","params":{"name":""}}'

    say
    say "== Which devices are on the line? A background scan of every model (every port, baud rate"
    say "   and address: a few seconds), and its progress while it runs"
    request '{"jsonrpc":"2.0","id":2,"method":"startDiscovery","params":{"identifier":"","allModels":true}}'
    watch_scan "$(result_member scanId)"
    local meter percent watts din sunspec
    meter="$(connection_of VM-3PH)"
    percent="$(connection_of VI-PCT)"
    watts="$(connection_of VI-W32)"
    din="$(connection_of VM-DIN1)"
    sunspec="$(connection_of VI-SUNSPEC)"
    [ -n "$meter" ] && [ -n "$percent" ] && [ -n "$watts" ] && [ -n "$din" ] && [ -n "$sunspec" ] ||
        fail "discovery did not find the five example devices"

    say
    say "== The meter's present values: every block (-1), with the connection string from discovery"
    request '{"jsonrpc":"2.0","id":3,"method":"getCurrentData","params":{"connectionParams":"'"$meter"'","block":-1}}'

    say
    say "== The DIN-rail meter's float32 input registers, and the SunSpec inverter (its blocks count"
    say "   from its models' ID registers, wherever its model chain puts them; scale factors, packed texts)"
    request '{"jsonrpc":"2.0","id":8,"method":"getCurrentData","params":{"connectionParams":"'"$din"'","block":-1}}'
    request '{"jsonrpc":"2.0","id":9,"method":"getCurrentData","params":{"connectionParams":"'"$sunspec"'","block":-1}}'

    say
    say "== Limit the export of the inverters to 60 % of their nominal power"
    request '{"jsonrpc":"2.0","id":4,"method":"setExportLimit","params":{"connectionParams":"'"$percent"'","value":60,"nominalPower":5000}}'
    request '{"jsonrpc":"2.0","id":5,"method":"setExportLimit","params":{"connectionParams":"'"$watts"'","value":60,"nominalPower":10000}}'
    request '{"jsonrpc":"2.0","id":10,"method":"setExportLimit","params":{"connectionParams":"'"$sunspec"'","value":60,"nominalPower":6000}}'

    say
    say "== The limit as the inverters now report it (exportLimitPercent, exportLimitW)"
    request '{"jsonrpc":"2.0","id":6,"method":"getCurrentData","params":{"connectionParams":"'"$percent"'","block":1}}'
    request '{"jsonrpc":"2.0","id":7,"method":"getCurrentData","params":{"connectionParams":"'"$watts"'","block":1}}'
    request '{"jsonrpc":"2.0","id":11,"method":"getCurrentData","params":{"connectionParams":"'"$sunspec"'","block":2}}'

    show_fail_safe "$sunspec"
}

# The SunSpec inverter takes a limit only with its enable register, and drops it by
# itself once its revert time has passed: the fail-safe for a controller that stops.
show_fail_safe() {
    local sunspec="$1"
    say
    say "== A limit with a fail-safe: the inverter drops it after 60 s unless it is sent again."
    say "   \"details\" lists every register written: the revert time, the limit, the enable"
    say "   (the limit is read back after them)"
    request '{"jsonrpc":"2.0","id":12,"method":"setExportLimit","params":{"connectionParams":"'"$sunspec"'","value":60,"nominalPower":6000,"revertSeconds":60,"details":true}}'
    request '{"jsonrpc":"2.0","id":13,"method":"getCurrentData","params":{"connectionParams":"'"$sunspec"'","block":2}}'

    say
    say "== The same with a revert time of 3 s, then 4 s without a new limit ..."
    request '{"jsonrpc":"2.0","id":14,"method":"setExportLimit","params":{"connectionParams":"'"$sunspec"'","value":40,"nominalPower":6000,"revertSeconds":3}}'
    sleep 4
    say
    say "... the inverter has gone back to 100 % by itself (the simulator's log says:"
    say "   $(grep '^reverted ' "$work/rtu-sim.log" | tail -n 1))"
    request '{"jsonrpc":"2.0","id":15,"method":"getCurrentData","params":{"connectionParams":"'"$sunspec"'","block":2}}'
}

# --- main --------------------------------------------------------------------------------------

prepare_binaries
command -v python3 >/dev/null || fail "python3 is missing (scripts/install-deps.sh installs it)"
work="$(mktemp -d -t vantrel-demo.XXXXXX)"
start_simulator
lay_out_catalogue
say "Working folder: $work"
say "  simulated line $work/ttyDEMO: meters at slaves 1 and 4, inverters at 2, 3 and 5 (9600 8N1)"
say "  catalogue: $work/devices.d and $work/datapoints.d (examples/, port replaced)"
say
if ! check="$("$build/vantrel-catalogue-check" --devices "$work/devices.d" \
    --datapoints "$work/datapoints.d" 2>/dev/null)"; then
    printf '%s\n' "$check" >&2
    fail "the example catalogue has errors"
fi
say "vantrel-catalogue-check: ${check##*$'\n'}"
start_service
say "The service runs at $url (its console: $work/service.out)."
say
show_requests
say
say "== The same from a terminal, as tables: try"
say "  $build/vantrel-ctl models"
say "  $build/vantrel-ctl discover --all"
say "  $build/vantrel-ctl read 1          # find 1 of the discover: the meter"
say "  $build/vantrel-ctl limit 3 60 --nominal 5000   # find 3: the Sunforge inverter, 60 % of 5000 W"
say
if [ -n "${VANTREL_DEMO_SECONDS:-}" ]; then
    say "The service keeps serving for ${VANTREL_DEMO_SECONDS} s; Ctrl-C ends it earlier."
    sleep "$VANTREL_DEMO_SECONDS" &
    timer_pid=$!
    wait "$timer_pid" || true
else
    say "The service keeps serving at $url; try the requests above yourself. Ctrl-C ends it."
    wait "$service_pid" || true
    say "demo: the service ended by itself; its console:" >&2
    cat "$work/service.out" "$work/service.err" >&2
fi
