#!/usr/bin/env bash
# Builds the sample NFC service and client and runs them end to end.
#
# Installs what the build needs, builds the two sample programs of the release preset
# (nothing else: the tests are ./test.sh's), starts nfc_service in the background with a
# fresh binder directory, runs nfc_client against it, prints both transcripts, stops the
# service (SIGTERM) and exits with the client's status. With BINDER_HOST_TRACE set, both
# trace their calls with up to 64 KiB of each one's bytes (BINDER_HOST_TRACE_BYTES).
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in -h|--help) sed -n '2p' "$0" | sed 's/^# //'; exit 0;; esac
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target nfc_service nfc_client

bin=build/release/examples
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-demo-XXXXXX")
# The platform creates the directory itself (mode 0700); the logs stay outside it.
export BINDER_HOST_DIR="$work/binder"
# A traced demo records each call's bytes too (unless BINDER_HOST_TRACE_BYTES says otherwise),
# so that `nfcctl trace FILE` shows the arguments and results of every call.
if [ -n "${BINDER_HOST_TRACE:-}" ] && [ "${BINDER_HOST_TRACE}" != 0 ]; then
  export BINDER_HOST_TRACE_BYTES="${BINDER_HOST_TRACE_BYTES:-65536}"
fi
service_pid=""
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/nfc_service" >"$work/service.log" 2>&1 &
service_pid=$!

echo
echo "=== client: nfc_client (finds the service, waits up to 5 s) ==="
set +e
"$bin/nfc_client" 2>"$work/client.err"
client_status=$?
cat "$work/client.err" >&2
set -e

# SIGTERM, then a bounded wait for the service to finish.
kill -TERM "$service_pid" 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$service_pid" 2>/dev/null; then
  echo "demo: nfc_service did not stop within 10 s of SIGTERM; killing it" >&2
  kill -KILL "$service_pid" 2>/dev/null || true
fi
service_status=0
wait "$service_pid" 2>/dev/null || service_status=$?
service_pid=""

echo
echo "=== service: nfc_service (its log; exit status $service_status) ==="
cat "$work/service.log"
echo
if [ "$client_status" -eq 0 ]; then
  echo "demo: the client finished the whole exchange, every answer as documented (exit 0)"
else
  reason=$(grep -v '^binder_host:' "$work/client.err" | grep -m1 -E 'wrong answer|failed|should have been refused|no service|cannot' || true)
  echo "demo: the client failed with exit status $client_status${reason:+: ${reason#nfc_client: }}" >&2
fi
exit "$client_status"
