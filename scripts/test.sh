#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, and runs the whole
# suite. Extra arguments go to ctest (for example -R e2e).
#
# The suite runs in a private network namespace when the machine allows it:
# the black-box tests start the program on port 5170, and its start-up ends
# whatever already listens there, which must never be a copy the user runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
# The Windows check (a ctest entry) runs without network: install its tools here.
scripts/install-deps.sh --windows
if [ -f tests/page/package.json ]; then
    (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi
scripts/build.sh -DKYREX_BUILD_TESTS=ON -DKYREX_BUILD_BENCH=ON
build_dir="${KYREX_BUILD_DIR:-build}"

inner='ip link set lo up && exec ctest --test-dir "$0" --output-on-failure "$@"'
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c "$inner" "$build_dir" "$@"
elif unshare -rn true 2>/dev/null; then
    exec unshare -rn -- bash -c "$inner" "$build_dir" "$@"
else
    echo "note: no private network namespace here; tests use the real port 5170" >&2
    exec ctest --test-dir "$build_dir" --output-on-failure "$@"
fi
