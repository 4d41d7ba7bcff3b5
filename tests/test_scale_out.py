"""The scale-out recipe: many workbooks written by tasks on a two-worker Dask cluster."""
import os

import openpyxl
import pandas as pd
import pytest

import vemra

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("dask.distributed")

PARTITIONS = 60


def write_report(partition, path):
    vemra.write_sheet_arrow(partition, path, sheet_name="Orders", auto_filter=True, freeze_rows=1,
                            styled_headers=True, column_formats={"amount": "currency"})
    return path, os.path.getsize(path)


def test_one_workbook_per_partition_on_a_local_cluster(tmp_path):
    rows = 30 * PARTITIONS
    orders = pd.DataFrame({"customer": [f"C{i // 30:03d}" for i in range(rows)], "order": range(rows),
                           "amount": [round(i * 1.37 % 500, 2) for i in range(rows)]})
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        frame = dd.from_pandas(orders, npartitions=PARTITIONS, sort=False)
        tasks = [dask.delayed(write_report)(part, str(tmp_path / f"report-{i:04d}.xlsx"))
                 for i, part in enumerate(frame.to_delayed())]
        written = dask.compute(*tasks)

    assert len(written) == PARTITIONS >= 50
    assert sorted(os.listdir(tmp_path)) == [f"report-{i:04d}.xlsx" for i in range(PARTITIONS)]
    for path, size in written:
        assert os.path.getsize(path) == size > 0
    # A few read back: every partition's orders, in order, under the header.
    for i in (0, PARTITIONS // 2, PARTITIONS - 1):
        path, _ = written[i]
        ws = openpyxl.load_workbook(path)["Orders"]
        values = list(ws.iter_rows(values_only=True))
        part = orders.iloc[i * 30:(i + 1) * 30]
        assert values[0] == ("customer", "order", "amount")
        assert values[1:] == list(part.itertuples(index=False, name=None))
        assert ws.freeze_panes == "A2" and ws["C2"].number_format == "$#,##0.00"
