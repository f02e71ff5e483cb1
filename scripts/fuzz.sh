#!/usr/bin/env bash
# Runs the libFuzzer targets for longer than the test suite does.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default 600 s each, every target)
#
# Builds build-fuzz/ (or $KYREX_FUZZ_BUILD_DIR) with clang, the sanitizers and
# the fuzzer's coverage. Seeds come from fuzz/corpus/<target>/; what a run
# finds goes to build-fuzz/corpus/<target>/ and is kept between runs, crashes
# to build-fuzz/crashes/<target>/. Copy inputs worth keeping into the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
build_dir="${KYREX_FUZZ_BUILD_DIR:-build-fuzz}"
scripts/install-deps.sh --test
KYREX_BUILD_DIR="$build_dir" scripts/build.sh -DCMAKE_CXX_COMPILER=clang++ \
    -DKYREX_BUILD_TESTS=OFF -DKYREX_BUILD_FUZZ=ON

targets=("$@")
if [ "${#targets[@]}" = 0 ]; then
    for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in "${targets[@]}"; do
    mkdir -p "$build_dir/corpus/$target" "$build_dir/crashes/$target"
    echo "== $target for $seconds s =="
    if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
            -artifact_prefix="$build_dir/crashes/$target/" -print_final_stats=1 \
            "$build_dir/corpus/$target" "fuzz/corpus/$target"; then
        failed+=("$target")
    fi
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "findings in: ${failed[*]} (inputs in $build_dir/crashes/)" >&2
    exit 1
fi
