import copy

import pytest

BASE = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


def record(text, structure="uncategorized", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


@pytest.fixture
def make_record():
    return record


@pytest.fixture
def unchanged_input():
    """Runs a parser call and checks that the records it was given come out untouched."""

    def run(call, records, **kwargs):
        before = copy.deepcopy(records)
        result = call(records, **kwargs)
        assert records == before
        assert result is not records
        return result

    return run
