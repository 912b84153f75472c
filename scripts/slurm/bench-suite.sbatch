#!/bin/bash
# The whole parallel-bench suite as one Slurm job, submitted from the root of
# a built source tree:
#
#   sbatch scripts/slurm/bench-suite.sbatch            # edit the #SBATCH lines
#   sbatch --nodes=4 --ntasks=16 scripts/slurm/bench-suite.sbatch --quick
#
# bench-report runs on the job's first node and takes its defaults from the
# allocation: the OpenMP programs run there with team sizes 1, 2, 4, ... up
# to the job's CPUs on that node (or its CPUs per task, with --cpus-per-task
# and several tasks); rank-total runs through srun --mpi=pmix -K across the
# job's nodes, at worlds 1, 2, 4, ... up to the job's task count. The results
# go to bench-results/slurm-<job id>/<date-time>/ under the folder sbatch was
# called from; the job's own output (the report as text) to
# bench-suite-<job id>.out. Arguments after the script go to bench-report
# and win over those defaults (--quick, --only, --no-limits, --threads,
# --ranks, --launcher, -r).
#
# Set in the environment of sbatch (which passes it on):
#   BENCH_BUILD_DIR    the build tree (default build/default)
#   BENCH_RESULTS      folder for the job's result folder (default bench-results)
#
#SBATCH --job-name=bench-suite
#SBATCH --nodes=2
#SBATCH --ntasks=8
#SBATCH --time=00:30:00
#SBATCH --output=bench-suite-%j.out
set -euo pipefail

if [[ -z ${SLURM_JOB_ID:-} ]]; then
  echo "bench-suite.sbatch: not inside a Slurm job; submit it with sbatch" >&2
  exit 1
fi
# sbatch runs a copy of this script from the node's spool folder; paths are
# relative to where it was submitted from.
cd "${SLURM_SUBMIT_DIR:?}"

build=${BENCH_BUILD_DIR:-build/default}
report=$build/report/bench-report
[[ -x $report ]] || { echo "bench-suite.sbatch: no $report (build the suite first, or set BENCH_BUILD_DIR)" >&2; exit 1; }

echo "job $SLURM_JOB_ID (${SLURM_JOB_NAME:-}) on partition ${SLURM_JOB_PARTITION:-?}:" \
  "nodes ${SLURM_JOB_NODELIST:-?}, ${SLURM_NTASKS:-?} tasks, CPUs per task ${SLURM_CPUS_PER_TASK:-?}," \
  "${SLURM_CPUS_ON_NODE:-?} CPUs on $(hostname)"

options=(--out "${BENCH_RESULTS:-bench-results}/slurm-$SLURM_JOB_ID")
echo "$report ${options[*]} $*"
exec "$report" "${options[@]}" "$@"
