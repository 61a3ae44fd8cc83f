#!/usr/bin/env bash
# Builds bench/peers_bench and prints the library-against-peers table in Markdown.
#
# Runs of the same program, each a process of its own, as the library decides its thread
# count once per process: one thread (TESSARY_MAXIMUM_THREADS=1, OMP_NUM_THREADS=1), all
# threads, the alternating cases with the library on one thread and OpenMP on all, and the
# library's own cases in a child forked from a parent that used the library, alternating
# with the same cases in a plain parent process. OpenMP keeps its default wait policy.
# Results: $BUILD/peers/{one,all,alt1,fork1,parent1,...}.json and the console logs beside
# them.
#
#   bench/run_peers.sh                 build in build-peers/ and run everything
#   BUILD=dir JOBS=n bench/run_peers.sh
#   bench/run_peers.sh --table-only    reprint the table from the last results
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-peers}
out=$build/peers
table() { python3 "$root/bench/peers_table.py" "$out"; }
if [[ ${1:-} == --table-only ]]; then table; exit 0; fi

unset OMP_WAIT_POLICY OMP_NUM_THREADS TESSARY_MAXIMUM_THREADS GOMP_SPINCOUNT
# The peers come from Debian's packages; as root on a fresh machine, install what is missing.
need=()
for p in libeigen3-dev librsb-dev libbenchmark-dev; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
if ((${#need[@]})); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "== installing ${need[*]}" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "warning: ${need[*]} not installed: the table lacks those peers" >&2
  fi
fi
echo "== build ($(date +%T))" >&2
mkdir -p "$out"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCHMARKS=ON \
  -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_EXAMPLES=OFF >"$out/cmake.log" 2>&1 ||
  { cat "$out/cmake.log" >&2; exit 1; }
cmake --build "$build" -j"${JOBS:-8}" --target peers_bench >"$out/build.log" 2>&1 ||
  { tail -50 "$out/build.log" >&2; exit 1; }
bin=$build/bench/peers_bench

run() { # name of the results, then the command
  local name=$1; shift
  echo "== $name run ($(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  "$@" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1 ||
    { tail -30 "$out/$name.log" >&2; exit 1; }
}
# Insertion from many caller threads is independent of the library's thread count: all-thread run only.
run one env TESSARY_MAXIMUM_THREADS=1 OMP_NUM_THREADS=1 "$bin" --benchmark_filter='-^ins_'
run all "$bin"
# The library on one thread beside Eigen's OpenMP products on all: its own serial run under
# the same conditions as the all-thread run's alternating rows.
run alt1 env TESSARY_MAXIMUM_THREADS=1 "$bin" --benchmark_filter='^csr_x_alt/'
# The forked child against a parent run of the same cases, twice over in turn, so that the
# two are measured minutes apart at most and each keeps its faster pass.
forked='^(csr_x|csct_x|csrt_x|csc_x|mm8_row|mm8_col|trsv_csr|trsv_csc)/[a-z]+_(cache|large)/lib/'
for pass in 1 2; do
  run "fork$pass" "$bin" --fork_child --benchmark_filter="$forked"
  run "parent$pass" "$bin" --benchmark_filter="$forked"
done
echo "== done ($(date +%T))" >&2
table
