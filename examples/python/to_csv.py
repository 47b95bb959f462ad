"""Writes the records of a record file as CSV, along key 0: python3 to_csv.py FILE > out.csv
(here the first 8 bytes as the key, the next 16 as the name, as examples/c/people.c makes)."""
import csv
import sys

import qavrec

with qavrec.open(sys.argv[1], mode="read-only") as f:
    out = csv.writer(sys.stdout)
    out.writerow(["key", "name"])
    for record in f.scan(key=0):
        out.writerow([record[:8].decode("latin-1"), record[8:24].decode("latin-1").rstrip()])
