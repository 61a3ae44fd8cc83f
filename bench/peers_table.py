#!/usr/bin/env python3
"""Markdown table of the peers benchmark from its runs (Google Benchmark JSON).

    peers_table.py DIR    reads DIR/one.json (library and OpenMP on one thread),
                          DIR/all.json (all threads), DIR/alt1.json (the alternating
                          cases with the library on one thread and OpenMP on all),
                          DIR/fork1.json and fork2.json (the library's cases in a forked
                          child) and DIR/parent1.json and parent2.json (the same cases in
                          a plain process, run in turn with the child's); a missing file
                          leaves its rows out.

Times are means over a benchmark's iterations; ratios are library time over Eigen's unless
the case says otherwise ("x faster" rows compare the library with itself or with Eigen's
serial path). "met" judges the mean; the note adds the ratio of the fastest single calls,
which separates a kernel's speed from its exposure to preempted threads on a loaded machine.
The forked-child rows compare fastest calls, the faster of the two passes on each side.
"""
import json
import os
import re
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
STRUCTURED = ["tridiag_large", "poisson_large"]
IRREGULAR = ["random_large", "powerlaw_large"]
CACHE = ["tridiag_cache", "poisson_cache", "random_cache", "powerlaw_cache"]
TINY = ["tiny9", "tiny30"]
LOWER = ["lower_cache", "lower_large"]
NORM_MATRICES = ["random_cache", "poisson_large", "random_large"]
DIRECTIONS = {"csr_x": "CSR·x", "csct_x": "CSCᵀ·x", "csrt_x": "CSRᵀ·x", "csc_x": "CSC·x"}
# librsb holds one format: both directions that read A as rows share its run.
RSB_AS = {"csr_x": "csr_x", "csct_x": "csr_x", "csrt_x": "csrt_x", "csc_x": "csrt_x",
          "mm8_row": "mm8_row", "mm8_col": "mm8_col", "trsv_csr": "trsv_csr", "trsv_csc": "trsv_csr"}


def load(path):
    if not os.path.exists(path):
        return {}, {}
    with open(path) as f:
        data = json.load(f)
    results = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred") or b.get("run_type") == "aggregate":
            continue
        name = re.sub(r"/(min_time|real_time|manual_time|iterations).*$", "", b["name"])
        results[name] = {"t": b["real_time"] * UNITS[b["time_unit"]], "gbs": b.get("GB/s"),
                         "best": b.get("best_s"), "best_gbs": b.get("best_GB/s"), "median": b.get("median_s")}
    return data.get("context", {}), results


def fmt(t):
    if t is None:
        return "—"
    for unit, scale in (("ns", 1e-9), ("µs", 1e-6), ("ms", 1e-3)):
        if t < 1000 * scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t:.3g} s"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, case, lib, eigen, rsb, ratio, target, ok, note=""):
        if lib is None and ratio is None:
            return
        mark = "—" if ok is None else ("yes" if ok else "**no**")
        self.rows.append([case, fmt(lib), fmt(eigen), fmt(rsb), ratio or "—", target, mark, note])

    def print(self):
        head = ["case", "library", "Eigen", "librsb", "ratio", "target", "met", "note"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for r in self.rows:
            print("| " + " | ".join(r) + " |")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    ctx_one, one = load(os.path.join(out, "one.json"))
    ctx_all, all_ = load(os.path.join(out, "all.json"))
    _, alt1 = load(os.path.join(out, "alt1.json"))
    # The forked child's passes and the plain parent's beside them, each case at its fastest.
    def fastest(names):
        merged = {}
        for name in names:
            for case, r in load(os.path.join(out, name + ".json"))[1].items():
                if case not in merged or (r["best"] or r["t"]) < (merged[case]["best"] or merged[case]["t"]):
                    merged[case] = r
        return merged
    fork = fastest(["fork1", "fork2"])
    parents = fastest(["parent1", "parent2"])
    threads = ctx_all.get("library_threads", "all")

    def t(results, name):
        r = results.get(name)
        return r["t"] if r else None

    def gbs(results, name):
        r = results.get(name)
        return r["gbs"] if r and r["gbs"] else None

    def best(results, name):
        r = results.get(name)
        return r["best"] if r and r["best"] else None

    def div(a, b):
        return a / b if a is not None and b else None

    stream1, streamN = gbs(one, "stream_triad"), gbs(all_, "stream_triad")
    best_stream = all_.get("stream_triad", {}).get("best_gbs")
    llc = int(ctx_all.get("last_level_cache_bytes", ctx_one.get("last_level_cache_bytes", 0)))
    print(f"STREAM triad: {stream1 / 1e9 if stream1 else 0:.1f} GB/s on one thread, "
          f"{streamN / 1e9 if streamN else 0:.1f} GB/s on {threads} threads "
          f"(fastest pass {best_stream or 0:.1f} GB/s); "
          f"last-level cache {llc >> 20} MiB; librsb: {ctx_all.get('librsb', ctx_one.get('librsb', '?'))}; "
          f"load average at start of the all-thread run: {ctx_all.get('load_avg', '?')}")
    print()
    T = Table()

    def vs_eigen(results, case, m, limit, target, label, need_rsb=False, own=None, own_label="lib 1 thread",
                 own_judged=True):
        lib, eig = t(results, f"{case}/{m}/lib"), t(results, f"{case}/{m}/eigen")
        rsb = t(results, f"{RSB_AS.get(case, case)}/{m}/rsb")
        r = div(lib, eig)
        ok = None if r is None else r <= limit
        notes = []
        g = gbs(results, f"{case}/{m}/lib")
        if g and m.endswith("_large"):
            notes.append(f"lib {g / 1e9:.0f} GB/s")
        rb = div(best(results, f"{case}/{m}/lib"), best(results, f"{case}/{m}/eigen"))
        if rb is not None:
            notes.append(f"fastest calls {rb:.2f}")
        if need_rsb and ok is not None and rsb is not None:
            ok = ok and lib <= rsb
        if own is not None:
            base = t(own, f"{case}/{m}/lib")
            if base is not None:
                notes.append(f"{own_label} {fmt(base)}")
                if ok is not None and own_judged:
                    ok = ok and lib <= base
        T.add(f"{label} {m}", lib, eig, rsb, None if r is None else f"{r:.2f}", target, ok, "; ".join(notes))

    for m in STRUCTURED:
        for c in ("csr_x", "csct_x"):
            vs_eigen(all_, c, m, 0.8, "<= 0.8, >= librsb", f"{DIRECTIONS[c]} {threads} thr", need_rsb=True)
    for m in IRREGULAR:
        for c in ("csr_x", "csct_x"):
            vs_eigen(all_, c, m, 0.8, "<= 0.8", f"{DIRECTIONS[c]} {threads} thr")
    # Alternating with Eigen's products, the library's own one-thread run is the one under
    # the same conditions: with Eigen's OpenMP threads on all cores between its calls.
    for m in STRUCTURED + IRREGULAR:
        vs_eigen(all_, "csr_x_alt", m, 0.8, "<= 0.8", f"CSR·x {threads} thr, Eigen's product between calls,",
                 own=alt1, own_label="lib 1 thread, Eigen's product between calls", own_judged=False)
    for m in STRUCTURED + IRREGULAR + CACHE:
        for c in ("csrt_x", "csc_x"):
            vs_eigen(all_, c, m, 0.25, "<= 0.25 (4x), >= librsb", f"{DIRECTIONS[c]} {threads} thr", need_rsb=True)
    for m in CACHE:
        for c in DIRECTIONS:
            vs_eigen(all_, c, m, 1.0, "<= 1.0, <= lib 1 thread", f"{DIRECTIONS[c]} {threads} thr", own=one)
        vs_eigen(all_, "csr_x_alt", m, 1.0, "<= 1.0, <= lib 1 thread",
                 f"CSR·x {threads} thr, Eigen's product between calls,", own=alt1,
                 own_label="lib 1 thread, Eigen's product between calls")
    for m in TINY:
        for c in DIRECTIONS:
            vs_eigen(one, c, m, 1.2, "<= 1.2", f"{DIRECTIONS[c]} 1 thr")
    for m in TINY + CACHE + STRUCTURED + IRREGULAR:
        for c, label in (("mm8_row", "A·B (8 cols, row-major)"), ("mm8_col", "A·B (8 cols, col-major)")):
            vs_eigen(all_, c, m, 0.8, "<= 0.8", f"{label} {threads} thr")

    # Triangular solve: all threads against the library's own serial run.
    for m in LOWER:
        for c, label in (("trsv_csr", "CSR"), ("trsv_csc", "CSC")):
            lib, base = t(all_, f"{c}/{m}/lib"), t(one, f"{c}/{m}/lib")
            eig, rsb = t(all_, f"{c}/{m}/eigen"), t(all_, f"{RSB_AS[c]}/{m}/rsb")
            s = div(base, lib)
            r = div(lib, eig)
            T.add(f"triangular solve {label} {m}, {threads} thr vs lib 1 thr", lib, eig, rsb,
                  None if s is None else f"{s:.2f}x faster", ">= 2x faster", None if s is None else s >= 2,
                  f"lib 1 thread {fmt(base)}" + ("" if r is None else f"; vs Eigen {r:.2f}"))

    # The hardware's floor for a parallel call and for a solve's dependent levels: the median
    # batch of rounds, which a preempted spinner does not move.
    def median(results, name):
        r = results.get(name)
        return (r.get("median") or r["t"]) if r else None
    spread, claimed = median(all_, f"fork_join/threads:{threads}"), median(all_, f"fork_join_shared/threads:{threads}")
    others = int(threads) - 1 if str(threads).isdigit() else "all other"
    T.add(f"hardware: a call handed to {others} spinning threads and answered, on a line each", spread, None, None,
          None, "(bound on a parallel call)", None,
          "" if claimed is None else f"answered through one shared counter: {fmt(claimed)}")
    # The least the transposed products in cache can take: the same gather, split statically
    # over spinning threads with no claims, at the library's split and at all threads; against
    # Eigen's CSR^T x, the ratio that a pool with no overhead of its own would reach.
    for m in CACHE:
        prefix = f"split_floor/{m}/threads:"
        runs = {int(k[len(prefix):]): median(all_, k) for k in all_ if k.startswith(prefix)}
        if not runs:
            continue
        best = min(runs.values())
        eig = t(all_, f"csrt_x/{m}/eigen")
        r = div(best, eig)
        T.add(f"hardware: the transposed product's gather on {m}, static split, spinning threads", best, eig,
              None, None if r is None else f"{r:.2f}", "(bound on CSRᵀ·x and CSC·x in cache)", None,
              "; ".join(f"{n} threads {fmt(v)}" for n, v in sorted(runs.items())))
    ring = median(all_, f"ring/threads:{threads}")
    hop = None if ring is None or not str(threads).isdigit() else ring / int(threads)
    T.add(f"hardware: a cache line passed on around {threads} busy cores, per pass", hop, None, None, None,
          "(bound on a solve's dependent levels)", None, "" if ring is None else f"the whole ring {fmt(ring)}")

    for size in ("small", "large"):
        for c, label, limit in (("asm_triplets", "assembly, random triplets", 0.5),
                                ("asm_rows", "assembly, whole rows", 1.0),
                                ("asm_cols", "assembly, whole columns", 1.0),
                                ("asm_entries", "assembly, single entries", None)):
            lib, eig = t(one, f"{c}/{size}/lib"), t(one, f"{c}/{size}/eigen")
            r = div(lib, eig)
            T.add(f"{label} {size}, 1 thr", lib, eig, None, None if r is None else f"{r:.2f}",
                  "—" if limit is None else f"<= {limit}", None if r is None or limit is None else r <= limit)

    floor, eig = t(one, "sort_floor/small"), t(one, "asm_triplets/small/eigen")
    r = div(floor, eig)
    T.add("hardware: sorting the small triplets into rows by two counting passes, 1 thr", floor, eig, None,
          None if r is None else f"{r:.2f}", "(bound on assembly from triplets)", None,
          "no copy, allocation or removal of repeats")
    for f in ("rows", "entries"):
        for ins in ("1", threads):
            lib, base = t(all_, f"commit_{f}/ins_threads:{ins}/lib"), t(one, f"commit_{f}/ins_threads:{ins}/lib")
            s = div(base, lib)
            T.add(f"commit after {f} from {ins} thr, {threads} vs 1 thr", lib, None, None,
                  None if s is None else f"{s:.2f}x faster", ">= 4x faster", None if s is None else s >= 4,
                  f"1 thread {fmt(base)}")
    for f in ("rows", "entries"):
        one_t = t(all_, f"ins_{f}/threads:1/lib")
        many = t(all_, f"ins_{f}/threads:{threads}/lib")
        four = t(all_, f"ins_{f}/threads:4/lib")
        s = div(one_t, many)
        T.add(f"insertion of {f}, {threads} vs 1 caller thr", many, None, None,
              None if s is None else f"{s:.2f}x faster", ">= 8x faster", None if s is None else s >= 8,
              f"1 thread {fmt(one_t)}; 4 threads {fmt(four)}")
    fresh_one, fresh_all = t(all_, "fresh_memory/threads:1"), t(all_, f"fresh_memory/threads:{threads}")
    gbs = lambda x: None if x is None else 0.268435456 / x
    T.add(f"hardware: filling 256 MiB of fresh memory, {threads} vs 1 thr", fresh_all, None, None,
          None if div(fresh_one, fresh_all) is None else f"{div(fresh_one, fresh_all):.2f}x faster", "(bound on assembly)", None,
          "" if fresh_one is None or fresh_all is None else f"{gbs(fresh_one):.2f} GB/s on 1 thread, {gbs(fresh_all):.2f} GB/s on {threads}")
    one_point, shared_point = t(all_, "order_point/threads:1"), t(all_, f"order_point/threads:{threads}")
    private_point = t(all_, f"order_point_private/threads:{threads}")
    s = div(one_point, shared_point)
    T.add(f"hardware: 2^20 ordered pushes on one shared line, {threads} vs 1 thr", shared_point, None, None,
          None if s is None else f"{s:.2f}x faster", "(bound on ordered insertion)", None,
          f"1 thread {fmt(one_point)}; {threads} threads on lines of their own {fmt(private_point)}")
    for f in ("rows", "entries"):
        lib, eig = t(all_, f"ins_commit_{f}/threads:{threads}/lib"), t(all_, f"ins_commit_{f}/serial/eigen")
        s = div(eig, lib)
        T.add(f"insertion of {f} from {threads} thr + commit vs Eigen serial triplets + setFromTriplets",
              lib, eig, None, None if s is None else f"{s:.2f}x faster", ">= 4x faster",
              None if s is None else s >= 4, f"lib from 1 thread {fmt(t(all_, f'ins_commit_{f}/threads:1/lib'))}")

    for m in NORM_MATRICES:
        for c, label in (("norm_e_one", "element-wise one"), ("norm_e_two", "Frobenius"),
                         ("norm_e_inf", "largest magnitude"), ("norm_o_one", "operator one"),
                         ("norm_o_inf", "operator inf")):
            lib, eig = t(one, f"{c}/{m}/lib"), t(one, f"{c}/{m}/eigen")
            r = div(lib, eig)
            T.add(f"norm {label} {m}, 1 thr", lib, eig, None, None if r is None else f"{r:.2f}",
                  "<= 1.0", None if r is None else r <= 1.0)

    # Forked child against the parent process, per case over all its matrices.
    by_case = {}
    for name, r in fork.items():
        if not name.endswith("/lib") or name not in parents:
            continue
        case, m, _ = name.split("/")
        child, parent = r["best"] or r["t"], parents[name]["best"] or parents[name]["t"]
        by_case.setdefault(case, []).append((child / parent, m, child, parent))
    for case, vals in by_case.items():
        vals.sort()
        worst = vals[-1]
        T.add(f"{case} in a forked child vs parent, {len(vals)} matrices", worst[2], None, None,
              f"{vals[0][0]:.2f}-{worst[0]:.2f}", "equal (<= 1.2)", worst[0] <= 1.2,
              f"fastest calls; worst {worst[1]}: parent {fmt(worst[3])}")
    T.print()


if __name__ == "__main__":
    main()
