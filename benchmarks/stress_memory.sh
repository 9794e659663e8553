#!/usr/bin/env bash
# Samples the resident size of a stress test on every CPU once a second, and
# prints it at the first and the last minute: a long stress test must keep
# its memory flat.
#
#   benchmarks/stress_memory.sh build/release/cli/pellucor-cli 10m
set -euo pipefail
cli=${1:?usage: stress_memory.sh PELLUCOR-CLI DURATION}
duration=${2:-10m}
samples=$(mktemp)
trap 'rm -f "$samples"' EXIT
"$cli" --stress "$duration" --json >/dev/null &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
    awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null >>"$samples" || true
    sleep 1
done
wait "$pid"
total=$(wc -l <"$samples")
awk -v total="$total" '
    NR <= 60 { first = first > $1 ? first : $1 }
    NR > total - 60 { last = last > $1 ? last : $1 }
    { most = most > $1 ? most : $1 }
    END { printf "samples %d; most in the first minute %d kB, in the last minute %d kB, overall %d kB\n",
          total, first, last, most }' "$samples"
