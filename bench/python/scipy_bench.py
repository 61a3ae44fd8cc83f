"""The Python package beside scipy.sparse on the same data and machine.

Measures, for a large banded and a large random matrix: the product with a vector, the
product with a block of vectors, assembly from coordinate arrays, and the conversions
to and from scipy; and the Python call overhead on a tiny matrix. The library runs once
with TESSARY_MAXIMUM_THREADS=1 and once with all threads, each in its own process
(the limit is read once per process). Prints a table of times and of ratios
scipy time / library time (above 1: the library is faster).

    python3 bench/python/scipy_bench.py [--size N] [--repeat R] [--json FILE]

Uses the installed package, or the one named by TESSARY_SPARSE_LIBRARY plus PYTHONPATH.
"""
import argparse
import json
import os
import subprocess
import sys
import time


def best(function, repeat):
    """Best wall time of `repeat` runs (after one warm-up run)."""
    function()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def matrices(n, seed=1):
    import numpy as np
    import scipy.sparse as sp
    rng = np.random.default_rng(seed)
    offsets = [-40, -20, -3, -2, -1, 0, 1, 2, 3, 20, 40]
    banded = sp.diags([rng.standard_normal(n - abs(k)) for k in offsets], offsets,
                      shape=(n, n), format="csr")
    per_row = 10
    rows = np.repeat(np.arange(n), per_row)
    cols = rng.integers(0, n, n * per_row)
    random = sp.csr_matrix((rng.standard_normal(n * per_row), (rows, cols)), shape=(n, n))
    return {"banded": banded, "random": random}


def measure(n, repeat, with_scipy):
    """One process: every measurement under this process's thread limit."""
    import numpy as np
    import scipy.sparse as sp
    import tessary_sparse as ts
    results = {}
    rng = np.random.default_rng(2)
    for name, s in matrices(n).items():
        a = ts.Matrix.from_scipy(s)
        a.commit()
        x = rng.standard_normal(n)
        block = rng.standard_normal((n, 8))
        coo = s.tocoo()
        order = rng.permutation(coo.nnz)
        rows, cols, vals = coo.row[order], coo.col[order], coo.data[order]

        def assemble():
            with ts.Matrix(s.shape) as m:
                m.insert_entries(rows, cols, vals)
                m.commit()

        row = {
            "A@x": best(lambda: a @ x, repeat),
            "A.T@x": best(lambda: a.T @ x, repeat),
            "A@X (n x 8)": best(lambda: a @ block, repeat),
            "assembly (COO)": best(assemble, max(1, repeat // 3)),
            "from_scipy": best(lambda: ts.Matrix.from_scipy(s).commit(), max(1, repeat // 3)),
            "to_scipy csr": best(lambda: a.to_scipy("csr"), max(1, repeat // 3)),
            "to_scipy csc": best(lambda: a.to_scipy("csc"), max(1, repeat // 3)),
        }
        results[name] = {"tessary": row}
        if with_scipy:
            results[name]["scipy"] = {
                "A@x": best(lambda: s @ x, repeat),
                "A.T@x": best(lambda: s.T @ x, repeat),
                "A@X (n x 8)": best(lambda: s @ block, repeat),
                "assembly (COO)": best(lambda: sp.coo_matrix((vals, (rows, cols)),
                                                             shape=s.shape).tocsr(),
                                       max(1, repeat // 3)),
                "from_scipy": float("nan"),
                "to_scipy csr": best(lambda: s.copy(), max(1, repeat // 3)),
                "to_scipy csc": best(lambda: s.tocsc(), max(1, repeat // 3)),
            }
    # Call overhead: a 4 x 4 matrix, where the arithmetic is negligible.
    tiny = sp.random(4, 4, density=0.5, format="csr", random_state=3)
    a = ts.Matrix.from_scipy(tiny)
    x = np.ones(4)
    out = np.zeros(4)
    calls = 20000

    def loop(function):
        return lambda: [function() for _ in range(calls)]

    overhead = {"A@x": best(loop(lambda: a @ x), 3) / calls,
                "accumulate": best(loop(lambda: a.accumulate(x, out)), 3) / calls}
    if with_scipy:
        overhead["scipy S@x"] = best(loop(lambda: tiny @ x), 3) / calls
    results["tiny 4x4 (per call)"] = overhead
    return results


def child(limit, args):
    env = dict(os.environ)
    if limit:
        env["TESSARY_MAXIMUM_THREADS"] = str(limit)
    else:
        env.pop("TESSARY_MAXIMUM_THREADS", None)
    command = [sys.executable, __file__, "--child", "--size", str(args.size), "--repeat",
               str(args.repeat)] + (["--with-scipy"] if limit == 1 else [])
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def report(serial, parallel, threads):
    def ms(t):
        return f"{t * 1e3:9.2f}"

    lines = [f"times in ms (best of runs); ratio = scipy / Tessary; all threads = {threads}", ""]
    header = f"{'matrix':8} {'operation':16} {'scipy':>9} {'1 thread':>9} {'all':>9} " \
             f"{'ratio 1':>8} {'ratio all':>9}"
    lines += [header, "-" * len(header)]
    for name in ("banded", "random"):
        sci = serial[name]["scipy"]
        one = serial[name]["tessary"]
        many = parallel[name]["tessary"]
        for op in one:
            r1 = sci[op] / one[op] if sci[op] == sci[op] else float("nan")
            ra = sci[op] / many[op] if sci[op] == sci[op] else float("nan")
            lines.append(f"{name:8} {op:16} {ms(sci[op])} {ms(one[op])} {ms(many[op])} "
                         f"{r1:8.2f} {ra:9.2f}")
    tiny1, tinya = serial["tiny 4x4 (per call)"], parallel["tiny 4x4 (per call)"]
    lines += ["", "call overhead on a 4 x 4 matrix, microseconds per call:",
              f"  scipy S @ x {tiny1['scipy S@x'] * 1e6:.2f}; Tessary A @ x "
              f"{tiny1['A@x'] * 1e6:.2f} (1 thread), {tinya['A@x'] * 1e6:.2f} (all); "
              f"A.accumulate(x, out) {tiny1['accumulate'] * 1e6:.2f}"]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=500_000, help="matrix dimension")
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--json", help="also write the raw times to this file")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--with-scipy", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        json.dump(measure(args.size, args.repeat, args.with_scipy), sys.stdout)
        return
    serial = child(1, args)
    parallel = child(0, args)
    print(report(serial, parallel, os.cpu_count()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"serial": serial, "parallel": parallel}, f, indent=1)


if __name__ == "__main__":
    main()
