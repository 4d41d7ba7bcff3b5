"""Hyperlinks inside merged ranges: time of one write with n merged 2x2 ranges and n hyperlinks, one
inside each range, for growing n. Time per pair should stay about flat (O(n log n) matching).

    PYTHONPATH=build python bench/bench_hyperlinks_merges.py [--sizes 10000,40000,100000]
"""
import argparse
import time

import pyarrow as pa

import vemra


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,40000,100000")
    args = parser.parse_args()
    table = pa.table({f"c{i}": pa.array(range(10)) for i in range(4)})
    print(f"{'pairs':>8} {'seconds':>9} {'us/pair':>8}")
    for n in (int(s) for s in args.sizes.split(",")):
        # 2x2 ranges in columns 0..99, stacked downwards; each link sits in its range's lower-right cell.
        merges = [(2 + 2 * (k // 50), 2 * (k % 50), 3 + 2 * (k // 50), 2 * (k % 50) + 1) for k in range(n)]
        links = [(r1, c1, f"https://example.com/{k}", None) for k, (_, _, r1, c1) in enumerate(merges)]
        start = time.perf_counter()
        vemra.write_sheet_arrow_to_bytes(table, merge_cells=merges, hyperlinks=links)
        seconds = time.perf_counter() - start
        print(f"{n:>8} {seconds:>9.3f} {seconds / n * 1e6:>8.2f}")


if __name__ == "__main__":
    main()
