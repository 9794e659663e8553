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
# The job ends non-zero when a step failed on any node, so that `sacct` and
# `sbatch --wait` show the failure: with the per-core step's status where it
# failed, else the stress step's (1: a CPU computed wrongly or could not be
# tested, 3: the result was not saved, 130/143: interrupted; see
# pellucor-cli(1)). The job output names the node and each step's status.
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
# The program reads PELLUCOR_DATABASE itself (srun passes the environment
# on), so a password in the URI never reaches a command line that `ps`
# shows to every user of the node.
step() {
    srun --ntasks-per-node=1 --kill-on-bad-exit=0 --cpu-bind=none \
        "$cli" "$@" --save --quiet --label "$label"
}

per_core=0
step --per-core || per_core=$?
# The stress test runs even after a failed per-core step: it is what tells
# a CPU that fails only when hot from one that fails at once.
stress=0
step --stress "${PELLUCOR_STRESS:-5m}" || stress=$?

status=$per_core
[ "$status" -ne 0 ] || status=$stress
if [ "$status" -ne 0 ]; then
    echo "pellucor-fleet: a node failed (per-core step: status $per_core," \
        "stress step: status $stress); see the lines above for which" >&2
fi
exit "$status"
