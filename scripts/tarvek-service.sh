#!/usr/bin/env bash
# tarvek-service.sh [FOLDER]: a crash-report service on this machine for
# trying Tarvek by hand: the tests' scripted service
# (tests/apps/tarvek/crash_service.py) on 127.0.0.1, answering the first
# request with a report id and a field key and the upload with "OK". It
# writes FOLDER/registry.reg, a registry whose ServiceUrl points at it (for
# ZR_REGISTRY), keeps each request as FOLDER/request-N.bin, and runs until
# Tarvek has sent both requests (or for ten minutes). The service's other
# files (its port, script and notes) go when it ends. FOLDER defaults to
# /tmp/tarvek-try.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-/tmp/tarvek-try}
mkdir -p "$folder"
made=("$folder/port" "$folder/port.tmp" "$folder/script.json" "$folder/outcomes.txt"
      "$folder/uploads.txt")
rm -f "${made[@]}" "$folder"/request-*.bin
cat > "$folder/script.json" <<'END'
[{"status": 200, "body": "R-0001\nKEY0123456789abcdef"},
 {"status": 200, "body": "OK"}]
END
CRASH_SERVICE_SECONDS=600 python3 "$root/tests/apps/tarvek/crash_service.py" \
  "$folder" "$folder/script.json" &
service=$!
# However it ends, the service goes and so do its files.
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -f "${made[@]}"' EXIT
for _ in $(seq 300); do
  [[ -s "$folder/port" ]] && break
  kill -0 "$service" 2>/dev/null || { echo "the service did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$folder/port" ]] || { echo "the service did not start" >&2; exit 1; }
port=$(cat "$folder/port")
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Ondrel Software\\Tarvek]\n"ServiceUrl"="http://127.0.0.1:%s"\n' \
  "$port" > "$folder/registry.reg"
echo "Listening on http://127.0.0.1:$port; its registry: $folder/registry.reg"
wait "$service" || true
if [[ -s "$folder/request-2.bin" ]]; then
  echo "The report arrived: $folder/request-2.bin ($(wc -c < "$folder/request-2.bin") bytes), form parts:"
  grep -ao 'name="[^"]*"\(; filename="[^"]*"\)\?' "$folder/request-2.bin" | sed 's/^/  /'
else
  echo "No report arrived."
fi
