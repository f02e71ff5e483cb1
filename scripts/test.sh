#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, and runs the whole
# suite. Extra arguments go to ctest (for example -R e2e).
#
# The whole suite (no arguments, or KYREX_SANITIZERS=1) then builds a second
# folder with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, or $KYREX_SANITIZER_BUILD_DIR) and runs the unit and black-box
# tests once more from it, with every fuzz target for a bounded time
# (KYREX_FUZZ_SECONDS each, 20 by default). KYREX_SANITIZERS=0 leaves it out.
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
run_ctest() {
    if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
        unshare -n -- bash -c "$inner" "$@"
    elif unshare -rn true 2>/dev/null; then
        unshare -rn -- bash -c "$inner" "$@"
    else
        echo "note: no private network namespace here; tests use the real port 5170" >&2
        ctest --test-dir "$1" --output-on-failure "${@:2}"
    fi
}

sanitizers="${KYREX_SANITIZERS:-}"
if [ -z "$sanitizers" ]; then
    if [ "$#" = 0 ]; then sanitizers=1; else sanitizers=0; fi
fi

status=0
run_ctest "$build_dir" "$@" || status=$?

if [ "$sanitizers" = 1 ]; then
    san_dir="${KYREX_SANITIZER_BUILD_DIR:-build-asan}"
    start=$(date +%s)
    KYREX_BUILD_DIR="$san_dir" scripts/build.sh -DCMAKE_CXX_COMPILER=clang++ \
        -DKYREX_BUILD_TESTS=ON -DKYREX_SANITIZE=ON -DKYREX_BUILD_FUZZ=ON \
        -DKYREX_FUZZ_SECONDS="${KYREX_FUZZ_SECONDS:-20}"
    # Leaks are not checked: objects made at start-up live until the process
    # ends on purpose, and the Qt and sound-server libraries keep their own.
    # The page tests exercise the browser, and the Windows check other
    # binaries, not this build's memory; the desktop test judges screenshots
    # under Xvfb, whose waits the slower sanitizer build overruns.
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    echo "== sanitizer pass ($san_dir) =="
    run_ctest "$san_dir" -E '^(page|windows)\.|^e2e\.test_shell_desktop$' "$@" || status=$?
    echo "== sanitizer pass took $(( $(date +%s) - start )) s =="
fi
exit "$status"
