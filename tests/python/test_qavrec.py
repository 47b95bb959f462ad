"""The Python module qavrec against the real record manager, in a temporary directory."""
import json
import os
import subprocess
import sys

import pytest

import qavrec
from conftest import PEOPLE, recfile

BY_KEY0 = sorted(PEOPLE)
BY_NAME = [PEOPLE[1], PEOPLE[2], PEOPLE[3], PEOPLE[0]]  # duplicates in insert order


@pytest.mark.parametrize("key, start, reverse, expected", [
    (0, None, False, BY_KEY0),
    (0, None, True, BY_KEY0[::-1]),
    (0, b"00000002", False, BY_KEY0[1:]),
    (0, "00000003", True, BY_KEY0[:3][::-1]),
    (0, b"00000009", False, []),
    (0, b"00000000", True, []),
    (1, None, False, BY_NAME),
    (1, "Bob", False, BY_NAME[1:]),          # a shorter value is padded with spaces
    (1, "Bob", True, BY_NAME[:3][::-1]),
])
def test_scan_walks_a_key_in_order(people, key, start, reverse, expected):
    with qavrec.open(people, mode="read-only") as f:
        assert list(f.scan(key=key, start=start, reverse=reverse)) == expected


def test_scan_of_an_empty_file_yields_nothing(here):
    recfile("create", "empty.dat", "--record-length", "8", "--key", "1:8:0")
    with qavrec.open("empty.dat") as f:
        assert list(f.scan()) == [] and list(f.scan(reverse=True)) == []


def test_get_finds_the_record_and_raises_status_4_when_there_is_none(people):
    with qavrec.open(people) as f:
        assert f.get(b"00000004") == PEOPLE[2]
        assert f.get("Carol", key=1) == PEOPLE[0]
        with pytest.raises(qavrec.Error) as err:
            f.get(b"00000009")
    assert err.value.status == 4
    assert str(err.value) == "people.dat: get: key value not found (status 4)"


@pytest.mark.parametrize("action, status, meaning", [
    (lambda: qavrec.open("missing.dat"), 12, "file not found"),
    (lambda: qavrec.open("people.dat").insert(PEOPLE[0]), 5, "duplicate key value"),
    (lambda: qavrec.open("people.dat", mode="read-only").insert(b"00000009" + b" " * 16),
     46, "access to file denied"),
    (lambda: qavrec.open("people.dat").insert(b"short"), 22, "data buffer length"),
    (lambda: qavrec.open("people.dat").delete(), 8, "invalid positioning"),
    (lambda: qavrec.open("people.dat").update(PEOPLE[0]), 8, "invalid positioning"),
])
def test_every_status_other_than_0_raises_with_its_meaning(people, action, status, meaning):
    with pytest.raises(qavrec.Error) as err:
        action()
    assert err.value.status == status
    assert meaning + " (status %d)" % status in str(err.value)


def test_insert_update_and_delete_change_the_file(people):
    with qavrec.open(people) as f:
        f.insert(b"00000005Eve             ")
        record = f.get(b"00000001")
        f.update(record[:8] + b"Alicia          ")
        for record in f.scan(key=1, start="Bob"):
            if record.startswith(b"00000004"):
                f.delete()  # the record just yielded
        assert [r[:8] for r in f.scan()] == [b"00000001", b"00000002", b"00000003",
                                             b"00000005"]
    dumped = recfile("dump", people, "--format", "csv", "--no-header", "--fields", "name:9:16")
    assert dumped.decode().split() == ["Alicia", "Bob", "Carol", "Eve"]


def test_update_may_change_a_modifiable_key(people):
    with qavrec.open(people) as f:
        f.get(b"00000003")
        f.update(b"00000007Carol           ")
        assert f.get(b"00000007") == b"00000007Carol           "


def test_stat_is_what_recfile_stat_json_shows(here):
    desc = {"record_length": 40, "keys": [
        {"segments": [{"position": 1, "length": 4, "type": "integer"},
                      {"position": 5, "length": 6, "flags": ["nocase"]}]},
        {"segments": [{"position": 11, "length": 8, "flags": ["duplicates", "null"],
                       "null": 32}]},
        {"segments": [{"position": 19, "length": 2, "flags": ["duplicates", "descending"],
                       "type": "unsigned"}]}]}
    (here / "d.json").write_text(json.dumps(desc))
    recfile("create", "typed.dat", "--desc", "d.json")
    with qavrec.open("typed.dat") as f:
        for n in range(3):
            f.insert(n.to_bytes(4, "little") + b"abcdef" + b" " * 8 + bytes([n, 0]) +
                     b"x" * 20)
        stat = f.stat()
    assert stat == json.loads(recfile("stat", "typed.dat", "--json"))
    assert stat["records"] == 3 and stat["keys"][0]["distinct"] == 3


def test_a_transaction_ends_on_success_and_aborts_when_the_block_raises(people):
    with qavrec.open(people) as f:
        with f.transaction():
            f.insert(b"00000010Kept            ")
        with pytest.raises(KeyError):
            with f.transaction():
                f.insert(b"00000011Dropped         ")
                raise KeyError("stop")
        with pytest.raises(qavrec.Error) as err:
            with f.transaction():
                f.insert(PEOPLE[0])  # a duplicate: the Error aborts the transaction
        assert err.value.status == 5
        keys = [r[:8] for r in f.scan()]
    assert b"00000010" in keys and b"00000011" not in keys
    with qavrec.open(people) as f:  # what was ended stays, also for a new open
        assert [r[:8] for r in f.scan()] == keys


def test_the_file_is_a_context_manager_that_closes_it(people):
    with qavrec.open(people, mode="exclusive") as f:
        assert not f.closed
        with pytest.raises(qavrec.Error) as err:
            qavrec.open(people)  # open exclusively by this program
        assert err.value.status == 85
    assert f.closed
    f.close()  # again: nothing
    with pytest.raises(ValueError):
        f.get(b"00000001")
    qavrec.open(people).close()  # open for others again


@pytest.mark.parametrize("name, mode, problem", [
    ("people.dat", "sideways", "unknown open mode"),
    ("peo\0ple.dat", "normal", "NUL"),
    ("p" * 300, "normal", "at most 254 bytes"),
    ("", "normal", "empty"),
])
def test_bad_arguments_to_open_are_refused_before_any_call(people, name, mode, problem):
    with pytest.raises(ValueError, match=problem):
        qavrec.open(name, mode=mode)


def test_key_values_and_records_are_checked_against_the_file(people):
    with qavrec.open(people) as f:
        with pytest.raises(ValueError, match="key 0 is 8 bytes"):
            f.get(b"000000011")
        with pytest.raises(ValueError, match="no key 2"):
            list(f.scan(key=2))
        with pytest.raises(ValueError, match="longer than the file's records"):
            f.insert(b"x" * 25)
        with pytest.raises(TypeError):
            f.insert(12345)


def test_modes_and_owner_names_open_as_their_numbers(people):
    for mode in ("normal", "accelerated", "read-only", "verify", 0, -2):
        with qavrec.open(people, mode=mode, owner="nobody") as f:
            assert f.get(b"00000001") == PEOPLE[1]


def test_the_csv_example_lists_the_file(people):
    example = os.path.join(os.environ["SOURCE_ROOT"], "examples", "python", "to_csv.py")
    out = subprocess.run([sys.executable, example, people], check=True, capture_output=True,
                         text=True).stdout
    assert out.splitlines() == ["key,name", "00000001,Alice", "00000002,Bob", "00000003,Carol",
                                "00000004,Bob"]
