#!/usr/bin/env bash
# scripts/run builds only what running needs, then starts the program against the stand-in it serves.
# cmake and the program are stand-ins that note how they were called; everything stays in the
# scratch folder given as the first argument.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$1"
rm -rf "$scratch"
mkdir -p "$scratch/fakebin" "$scratch/build/bin" "$scratch/build/demo" "$scratch/home"
touch "$scratch/build/demo/.complete" # an empty demo catalogue is enough for this

cat > "$scratch/fakebin/cmake" <<'EOS'
#!/usr/bin/env bash
printf '%s\n' "$*" >> "$KEST_TEST_SCRATCH/cmake-calls"
EOS
cat > "$scratch/build/bin/Kest Zubit" <<'EOS'
#!/usr/bin/env bash
printf '%s\n' "$KEST_SERVER_BASE" > "$KEST_TEST_SCRATCH/app-started"
# The server it was given answers over TLS with the demo's own CA.
curl -s -o /dev/null -w '%{http_code}' --cacert "$KEST_CA_FILE" "$KEST_SERVER_BASE/" > "$KEST_TEST_SCRATCH/app-reached" || true
EOS
chmod +x "$scratch/fakebin/cmake" "$scratch/build/bin/Kest Zubit"
touch "$scratch/build/CMakeCache.txt"

KEST_TEST_SCRATCH="$scratch" PATH="$scratch/fakebin:$PATH" KEST_BUILD_DIR="$scratch/build" \
  HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
  DISPLAY=":kest-test" "$root/scripts/run" > "$scratch/run.log" 2>&1 || { cat "$scratch/run.log"; exit 1; }

fail() { echo "FAIL: $*"; cat "$scratch/run.log"; exit 1; }
builds="$(grep -- '--build' "$scratch/cmake-calls" || true)"
[ "$(printf '%s\n' "$builds" | grep -c -- '--build')" = 1 ] || fail "one build expected, saw: $builds"
targets="$(printf '%s\n' "$builds" | grep -o -- '--target [^ ]*' | sort -u | tr '\n' ' ')"
[ "$targets" = "--target kest_zubit " ] || fail "the build should name the program alone, it named: $targets"
grep -q '^https://localhost:[0-9]\+$' "$scratch/app-started" 2>/dev/null || fail "the program was not started against the stand-in"
grep -q '^[1-5][0-9][0-9]$' "$scratch/app-reached" || fail "the stand-in did not answer the program's address over TLS"
rm -rf "$scratch"
echo "scripts/run built the program alone and started it against the stand-in"
