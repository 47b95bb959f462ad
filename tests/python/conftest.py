"""Fixtures of the qavrec tests: each test in a directory of its own, with a record file
made by recfile. The suite passes RECFILE (the built recfile), QAVREC_LIBRARY (the built
libprotr) and PYTHONPATH (the module's sources)."""
import os
import subprocess

import pytest

RECFILE = os.environ.get("RECFILE", "recfile")

# 24-byte records: key 0 the first 8 bytes (unique, modifiable), key 1 the 16 bytes of
# the name after it (duplicates allowed, modifiable).
PEOPLE = [b"00000003Carol           ", b"00000001Alice           ",
          b"00000004Bob             ", b"00000002Bob             "]


def recfile(*args):
    return subprocess.run([RECFILE, *args], check=True, capture_output=True).stdout


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def people(here):
    """people.dat with the four records of PEOPLE, inserted in that order."""
    import qavrec
    recfile("create", "people.dat", "--record-length", "24", "--key", "1:8:2",
            "--key", "9:16:3")
    with qavrec.open("people.dat") as f:
        for record in PEOPLE:
            f.insert(record)
    return "people.dat"
