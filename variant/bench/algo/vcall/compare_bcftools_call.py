#!/usr/bin/python3
"""Allele-count genotyping per site against bcftools call -m on the same PLs, one thread.

Makes the PL sites with make_pl_sites.py (1, 100 and 1000 diploid samples, 1 and 3 ALTs),
times `bcftools call -m` on their BCF (best of three; also `bcftools view` alone, whose time
is BCF decoding and encoding, and subtracts it so that the peer is charged for calling only)
and runs bench_vcall's BM_Compute and BM_ComputeMultinomial on the same sites.

usage: compare_bcftools_call.py <build dir> [bench_vcall binary]"""
import json
import os
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SITES = {1: 20000, 100: 2000, 1000: 300}


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# CPU time, as the benchmark reports for ours: wall time would charge the peer for the
# machine's other load.
def best_of(command, runs=3):
    best = None
    for _ in range(runs):
        start = child_cpu()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = child_cpu() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = os.path.join(build, "variant/bench/algo/vcall/bench_vcall")
    if len(sys.argv) > 2:  # a bench binary of another build
        bench = sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        peer = {}
        for n, sites in SITES.items():
            for alts in (1, 3):
                subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_pl_sites.py"), tmp,
                                str(n), str(alts), str(sites)], check=True)
                stem = os.path.join(tmp, "pl_%d_%d" % (n, alts))
                subprocess.run(["bcftools", "view", "-Ob", "-o", stem + ".bcf", stem + ".vcf"],
                               check=True)
                call = best_of(["bcftools", "call", "-m", "--threads", "0", "-Ou", "-o",
                                os.devnull, stem + ".bcf"])
                view = best_of(["bcftools", "view", "-Ou", "-o", os.devnull, stem + ".bcf"])
                peer[(n, alts)] = (call / sites, max(call - view, 0) / sites)
        env = dict(os.environ, HX_BENCH_PL_DIR=tmp)
        out = subprocess.run([bench, "--benchmark_filter=BM_Compute", "--benchmark_format=json",
                              "--benchmark_min_time=0.5"], check=True, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        name, n, alts = b["name"].split("/")[:3]
        ours[(name, int(n), int(alts))] = 1.0 / b["items_per_second"]
    print("%-22s %7s %4s %12s %14s %16s %7s" % ("benchmark", "samples", "alts", "ours us/site",
                                                "bcftools call", "call minus view", "ratio"))
    for (name, n, alts), t in sorted(ours.items()):
        call, calling = peer[(n, alts)]
        ratio = calling / t if t > 0 else float("inf")
        print("%-22s %7d %4d %12.2f %14.2f %16.2f %7.2f" %
              (name, n, alts, t * 1e6, call * 1e6, calling * 1e6, ratio))


main()
