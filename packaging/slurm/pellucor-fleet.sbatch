#!/bin/bash
# Measures every node of the allocation with Pellucor and saves the results
# into the fleet's shared PostgreSQL database. Submit it with, for example:
#
#   export PELLUCOR_DATABASE=postgresql://pellucor@db.example.org/pellucor
#   export PGPASSWORD=...        # or a line in ~/.pgpass on every node
#   sbatch --partition=compute --nodes=16 packaging/slurm/pellucor-fleet.sbatch
#
# The password stays in the environment or ~/.pgpass: this file and the
# job's output are readable by others. PELLUCOR_CLI names the program when
# it is not on PATH; PELLUCOR_STRESS sets the stress test's length (5m).
# The job ends non-zero when any node's CPU computed wrongly, so that
# `sacct` and `sbatch --wait` show the failure; the job output names the node.
#
#SBATCH --job-name=pellucor-fleet
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --output=pellucor-fleet-%j.out

: "${PELLUCOR_DATABASE:?set PELLUCOR_DATABASE to the shared postgresql:// URI}"
cli=${PELLUCOR_CLI:-pellucor-cli}
label="slurm job ${SLURM_JOB_ID:-?}"

# --kill-on-bad-exit=0: a failing node must not cut the others' measurements
# short; every node is to be measured and saved. --cpu-bind=none: the
# per-core and stress modes place their own threads on every CPU of the node.
step() {
    srun --ntasks-per-node=1 --kill-on-bad-exit=0 --cpu-bind=none \
        "$cli" "$@" --save --quiet --label "$label" --database "$PELLUCOR_DATABASE"
}

status=0
step --per-core || status=$?
# The stress test runs even after a failed per-core step: it is what tells
# a CPU that fails only when hot from one that fails at once.
step --stress "${PELLUCOR_STRESS:-5m}" || { [ "$status" -ne 0 ] || status=$?; }

if [ "$status" -ne 0 ]; then
    echo "pellucor-fleet: a node failed (status $status); see the lines above for which" >&2
fi
exit "$status"
