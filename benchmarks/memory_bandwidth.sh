#!/usr/bin/env bash
# The memory kernel's bandwidth on one CPU and on every CPU at once, beside
# a STREAM-style triad run alternating with it (the best of each, and the
# kernel's over the triad's) and mbw (Debian's mbw: scripts/ensure-packages.sh
# benchmark) over the same memory, in GB/s (10^9 bytes a second):
#
#   benchmarks/memory_bandwidth.sh build/release/benchmarks/pellucor-memory-bandwidth [MIB]
#
# MIB (512 by default) is the memory that each test moves through, shared
# among its CPUs: the kernel's buffers, the triad's three arrays, mbw's two.
# mbw copies, so it counts each byte once where the others count a read and
# a write; its figure is doubled here to count alike, the best of its five runs. On every CPU, one mbw
# runs on each CPU at once and their rates are added.
set -euo pipefail
driver=${1:?usage: memory_bandwidth.sh PELLUCOR-MEMORY-BANDWIDTH [MIB]}
mib=${2:-512}
command -v mbw >/dev/null || { echo "memory_bandwidth.sh: mbw is missing" >&2; exit 2; }
cpus=$(nproc)

# mbw's MEMCPY rate on $1 CPUs at once, each with its share, in GB/s.
mbw_rate() {
    local share=$(( mib / 2 / $1 )) pids=() out
    out=$(mktemp -d)
    for ((cpu = 0; cpu < $1; cpu++)); do
        taskset -c "$cpu" mbw -q -n 5 -t0 "$share" >"$out/$cpu" &
        pids+=($!)
    done
    wait "${pids[@]}"
    # "3  Method: MEMCPY  Elapsed: ...  MiB: ...  Copy: 8123.456 MiB/s": the
    # best of each mbw's runs, as its first one pays for the page faults.
    awk '$1 != "AVG" && $(NF - 1) > best[FILENAME] { best[FILENAME] = $(NF - 1) }
         END { for (file in best) total += best[file]; printf "%.2f", 2 * total * 1048576 / 1e9 }' \
        "$out"/*
    rm -rf "$out"
}

printf "%-8s %10s %10s %10s %10s\n" CPUs kernel triad ratio mbw
for threads in 1 "$cpus"; do
    # The driver's row: CPUs, then the best kernel, triad and their ratio.
    read -r _ kernel triad ratio _ < <("$driver" "$mib" "$threads" | tail -n 1)
    printf "%-8s %10s %10s %10s %10s\n" "$threads" "$kernel" "$triad" "$ratio" "$(mbw_rate "$threads")"
done
