#!/bin/bash
# The whole parallel-bench suite as one Slurm job, submitted from the root of
# a built source tree:
#
#   sbatch scripts/slurm/bench-suite.sbatch            # edit the #SBATCH lines
#   sbatch --nodes=4 --ntasks=16 scripts/slurm/bench-suite.sbatch --quick
#
# bench-report runs on the job's first node. The OpenMP programs run there,
# with team sizes 1, 2, 4, ... up to the CPUs the job has on that node;
# rank-total runs through srun across the job's nodes, at worlds 1, 2, 4, ...
# up to the job's task count. The results go to
# bench-results/slurm-<job id>/<date-time>/ under the folder sbatch was called
# from; the job's own output (the report as text) to bench-suite-<job id>.out.
# Arguments after the script go to bench-report (--quick, --only, --no-limits).
#
# Set in the environment of sbatch (which passes it on) to change what the
# script otherwise takes from the allocation:
#   BENCH_BUILD_DIR    the build tree (default build/default)
#   BENCH_RESULTS      folder for the job's result folder (default bench-results)
#   BENCH_THREADS      team sizes, e.g. 1,2,4,8
#   BENCH_RANKS        world sizes of rank-total, e.g. 1,4,16
#   BENCH_GROW_MAX     largest team of sweep-grow (it holds 80 MB per thread)
#   BENCH_REPETITIONS  runs of every measurement (bench-report's default: 5)
#   BENCH_LAUNCHER     how rank-total starts (default: srun --mpi=pmix -K)
#
#SBATCH --job-name=bench-suite
#SBATCH --nodes=2
#SBATCH --ntasks=8
#SBATCH --cpus-per-task=1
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

# 1, 2, 4, ... below N, and N itself.
doublings_to() {
  local n=$1 k=1 list=""
  while ((k < n)); do list+="$k,"; k=$((k * 2)); done
  echo "$list$n"
}

# The first node's CPUs in this job: the batch step runs there, and with
# it every OpenMP program. SLURM_CPUS_ON_NODE counts the whole node when
# the job has it exclusively.
node_cpus=${SLURM_CPUS_ON_NODE:?}
tasks=${SLURM_NTASKS:-${SLURM_NPROCS:-1}}

# rank-total's values fit its 32-bit integers in worlds of up to 2,147 ranks,
# sweep-grow's pass sizes in teams of up to 214 threads.
threads=${BENCH_THREADS:-$(doublings_to "$node_cpus")}
ranks=${BENCH_RANKS:-$(doublings_to $((tasks < 2147 ? tasks : 2147)))}
grow_max=${BENCH_GROW_MAX:-$((node_cpus < 214 ? node_cpus : 214))}
# --mpi=pmix: Open MPI wires up through Slurm's PMIx server, no mpirun; -K:
# a rank that ends with a non-zero status ends the whole step instead of
# leaving the others waiting for it.
read -r -a launcher <<<"${BENCH_LAUNCHER:-srun --mpi=pmix -K}"
out=${BENCH_RESULTS:-bench-results}/slurm-$SLURM_JOB_ID

echo "job $SLURM_JOB_ID (${SLURM_JOB_NAME:-}) on partition ${SLURM_JOB_PARTITION:-?}:" \
  "nodes ${SLURM_JOB_NODELIST:-?}, $tasks tasks, CPUs per task ${SLURM_CPUS_PER_TASK:-1}," \
  "$node_cpus CPUs on $(hostname)"

options=(--threads "$threads" --ranks "$ranks" --grow-max "$grow_max"
  --launcher "${launcher[*]}" --out "$out")
[[ -z ${BENCH_REPETITIONS:-} ]] || options+=(--repetitions "$BENCH_REPETITIONS")
echo "$report ${options[*]} $*"
exec "$report" "${options[@]}" "$@"
