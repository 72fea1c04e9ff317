#!/bin/sh
# Runs every figure program of the build (build/bench/*_figure) and prints their rows as one
# table: what, the door's figure, the floor's, the ratio, the target. The *_bench programs
# (Google Benchmark) are finer-grained measurements of single parts and are run by hand.
#   bench/run_all.sh [build directory]
set -e
build=${1:-build}
found=0
echo "| what | door | floor | ratio | target |"
echo "|---|---|---|---|---|"
for figure in "$build"/bench/*_figure; do
  [ -x "$figure" ] || continue
  found=1
  "$figure"
done
if [ "$found" = 0 ]; then
  echo "no figure programs in $build/bench: build first (cmake --build $build)" >&2
  exit 1
fi
