#!/usr/bin/env bash
# Coverage-guided fuzzing of the converter for SECONDS (default 60), from a
# copy of the saved corpus, with clang's libFuzzer, ASan and UBSan:
#   fuzz/run.sh [SECONDS]
# Exit status 1 when an input crashed (it is kept and named), 0 otherwise;
# 77 when clang or its libFuzzer runtime is missing.  A crash found here
# goes, once fixed, into tests/crashers/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++ >/dev/null ||
   ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "fuzz: no clang libFuzzer runtime: skipped"
    exit 77
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpwright-fuzz-XXXXXX")
cp fuzz/corpus/* "$work"/
build/fuzz/fuzz/fuzz_convert -max_total_time="$seconds" -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$work/crash-" -print_final_stats=1 \
    "$work" 2>&1 | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR)' || true
if ls "$work"/crash-* >/dev/null 2>&1; then
    echo "fuzz: an input crashed the converter: $(ls "$work"/crash-*)"
    exit 1
fi
rm -rf "$work"
echo "fuzz: no crash in $seconds s"
