import pytest

from chunker_records import ParagraphSplitter


@pytest.fixture
def paragraph_splitter():
    return ParagraphSplitter()
