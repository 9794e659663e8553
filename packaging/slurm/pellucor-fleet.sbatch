#!/bin/bash
# Measures every node of the allocation with Pellucor and saves the results
# into the fleet's shared PostgreSQL database. Submit it with, for example:
#
#   export PELLUCOR_DATABASE=postgresql://pellucor@db.example.org/pellucor
#   export PGPASSWORD=...        # or a line in ~/.pgpass on every node
#   sbatch --partition=compute --nodes=16 /usr/share/pellucor/slurm/pellucor-fleet.sbatch
#
# Or, without a shared password, each node keeps its results in its own
# history and sends them to a results service, whose token lets it add
# results but never change or delete one:
#
#   export PELLUCOR_SERVER=https://results.example.org
#   export PELLUCOR_TOKEN=...    # one the service accepts
#   sbatch --partition=compute --nodes=16 /usr/share/pellucor/slurm/pellucor-fleet.sbatch
#
# The password or token stays in the environment or ~/.pgpass: this file
# and the job's output are readable by others. PELLUCOR_CLI names the program when
# it is not on PATH; PELLUCOR_STRESS sets the stress test's length (5m).
# A stress test longer than about 15 minutes needs a longer `sbatch --time`.
#
# Every line a node prints starts with its task number (srun --label), and
# each node that failed gets a line with its name and both steps' statuses
# and what they mean. The job ends non-zero when a step failed on any node,
# so that `sacct` and `sbatch --wait` show the failure: 1 when a CPU computed
# wrongly or could not be tested on any node, else the highest status of a
# step (3: a result was not saved, 5: the service refused it, 6: the service
# could not be reached, 130/143: interrupted; see pellucor-cli(1)).
#
#SBATCH --job-name=pellucor-fleet
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --time=00:20:00
#SBATCH --output=pellucor-fleet-%j.out

if [ -z "${PELLUCOR_DATABASE:-}" ] && [ -z "${PELLUCOR_SERVER:-}" ]; then
    echo "pellucor-fleet: set PELLUCOR_DATABASE to the shared postgresql:// URI, or PELLUCOR_SERVER to the results service" >&2
    exit 2
fi
cli=${PELLUCOR_CLI:-pellucor-cli}
# Each node sends its result on as well, where a results service is named.
upload=()
[ -z "${PELLUCOR_SERVER:-}" ] || upload=(--upload "$PELLUCOR_SERVER")
label="slurm job ${SLURM_JOB_ID:-?}"

# Runs the program on every node and prints one line per node, "TASK: NODE
# STATUS"; what the program prints goes to the job's output through stderr.
# --kill-on-bad-exit=0: a failing node must not cut the others' measurements
# short; every node is to be measured and saved. --cpu-bind=none: the
# per-core and stress modes place their own threads on every CPU of the node.
# The program reads PELLUCOR_DATABASE and PELLUCOR_TOKEN itself (srun passes
# the environment on), so a password in the URI or the token never reaches
# a command line that `ps` shows to every user of the node.
step() {
    # shellcheck disable=SC2016 # expanded by each node's shell
    srun --label --ntasks-per-node=1 --kill-on-bad-exit=0 --cpu-bind=none sh -c '
        "$@" >&2
        status=$?
        echo "${SLURMD_NODENAME:-$(hostname -s)} $status"
        exit "$status"' pellucor-fleet "$cli" "$@" --save --quiet --label "$label" "${upload[@]}"
}

meaning() {
    case $1 in
        0) echo "passed" ;;
        1) echo "a CPU computed wrongly or could not be tested" ;;
        2) echo "the command line was refused" ;;
        3) echo "the result was not saved" ;;
        4) echo "the output could not be written" ;;
        5) echo "the results service refused the result" ;;
        6) echo "the results service could not be reached" ;;
        126 | 127) echo "the program could not be started" ;;
        130 | 143) echo "interrupted" ;;
        *) echo "see the lines above" ;;
    esac
}

per_core=$(step --per-core)
per_core_srun=$?
# The stress test runs even after a failed per-core step: it is what tells
# a CPU that fails only when hot from one that fails at once.
stress=$(step --stress "${PELLUCOR_STRESS:-5m}")
stress_srun=$?

# A node's status in a step's lines, or "-" where it has none: srun could
# not start the step there.
status_of() { # LINES NODE
    found=$(printf '%s\n' "$1" | sed -n "s/^ *[0-9]*: $2 \([0-9]*\)\$/\1/p")
    echo "${found:--}"
}

described() { # STATUS SRUN_STATUS
    if [ "$1" = - ]; then
        echo "did not run (srun status $2)"
    else
        echo "status $1 ($(meaning "$1"))"
    fi
}

nodes=$(scontrol show hostnames "${SLURM_JOB_NODELIST:-}" 2>/dev/null)
[ -n "$nodes" ] || nodes=$(printf '%s\n%s\n' "$per_core" "$stress" | sed -n 's/^ *[0-9]*: \([^ ]*\) .*/\1/p' | sort -u)
status=0
for node in $nodes; do
    node_per_core=$(status_of "$per_core" "$node")
    node_stress=$(status_of "$stress" "$node")
    [ "$node_per_core$node_stress" != 00 ] || continue
    echo "pellucor-fleet: $node: per-core step: $(described "$node_per_core" "$per_core_srun")," \
        "stress step: $(described "$node_stress" "$stress_srun")" >&2
    # 1, a CPU's failure, before any other status; a step that did not run
    # counts with srun's status.
    for step_status in "${node_per_core/#-/$per_core_srun}" "${node_stress/#-/$stress_srun}"; do
        if [ "$step_status" -eq 1 ] || { [ "$status" -ne 1 ] && [ "$step_status" -gt "$status" ]; }; then
            status=$step_status
        fi
    done
done
exit "$status"
