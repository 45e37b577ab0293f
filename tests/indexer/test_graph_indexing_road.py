"""Two generated PDFs through the loader, the parser and the chunker into the graph-RAG indexer
over an SQLite graph store, with a language model that answers with triplets; then each document
is deleted again."""

import json
import os
import re
import subprocess
import sys

import pytest

from orvant import _core
from orvant.chunker.structured_element import StructuredElementChunker
from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.model import Element
from orvant.parser.document.pdf_parser import PDFParser
from orvant.platform.graph import EntityNode, SQLitePropertyGraphStore, TextNode

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def pdf(name):
    path = os.path.join(FIXTURES, "out", name)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(FIXTURES, "gen_pdf.py"), os.path.join(FIXTURES, "out")],
                       check=True)
    return path


def chunks_of(name):
    splitter = _core.platform.text_splitter.RecursiveCharacterTextSplitter(
        separators=["\n#", "\n\n", "\n", ". ", " ", ""], chunk_size=300, chunk_overlap=0)
    records = PDFParser().parse(PDFMinerLoader().load(pdf(name)))
    return StructuredElementChunker(text_splitter=splitter).chunk(records)


class WordsLLM:
    """Knows the chunk texts: for the one in the prompt it answers with a chain of triplets over
    the text's capitalised words."""

    def __init__(self, texts):
        self.texts = texts
        self.calls = 0

    def complete(self, prompt):
        self.calls += 1
        text = next(t for t in self.texts if t in prompt)
        words = list(dict.fromkeys(re.findall(r"\b[A-Z][a-z]+\b", text)))
        return json.dumps([{"head": a, "head_type": "word", "relation": "precedes", "tail": b, "tail_type": "word"}
                           for a, b in zip(words, words[1:])])


def content(store):
    nodes = store.get()
    return ({n.id_: n.ref_doc_id for n in nodes if isinstance(n, TextNode)},
            {n.id for n in nodes if isinstance(n, EntityNode)},
            {(r.source_id, r.target_id, r.properties.get("triplet_source_id")) for r in store.get_relations()})


def test_pdf_chunks_into_the_graph_and_out_again(tmp_path):
    report, fonts = chunks_of("pdf_report.pdf"), chunks_of("pdf_fonts.pdf")
    assert len(report) > 2 and len(fonts) > 1
    llm = WordsLLM([c["text"] for c in report + fonts])
    store = SQLitePropertyGraphStore(tmp_path / "graph.db")
    indexer = LlamaIndexGraphRAGIndexer(store, llama_index_llm=llm)
    indexer.index(Element.from_list_dict(report), document_id="report")
    indexer.index(Element.from_list_dict(fonts), document_id="fonts")
    assert llm.calls == len(report) + len(fonts)

    chunks, entities, relations = content(store)
    assert sorted(chunks.values()) == sorted(["report"] * len(report) + ["fonts"] * len(fonts))
    assert {n.text for n in store.get(list(chunks))} == {c["text"] for c in report + fonts}
    expected_words = {w for c in report + fonts for w in re.findall(r"\b[A-Z][a-z]+\b", c["text"])}
    assert entities == expected_words
    report_ids = {i for i, d in chunks.items() if d == "report"}
    assert any(src in report_ids for _, _, src in relations)
    fonts_words = {w for c in fonts for w in re.findall(r"\b[A-Z][a-z]+\b", c["text"])}
    shared = fonts_words & {w for c in report for w in re.findall(r"\b[A-Z][a-z]+\b", c["text"])}
    assert shared, "the two documents share words, so deletion must keep some entities"

    indexer.delete(document_id="report")
    chunks_after, entities_after, relations_after = content(store)
    assert set(chunks_after.values()) == {"fonts"} and len(chunks_after) == len(fonts)
    assert entities_after == fonts_words  # shared words stay, words only in the report go
    assert all(src not in report_ids for _, _, src in relations_after)
    assert store.get_document_node_ids("report") == []

    store.close()
    reopened = SQLitePropertyGraphStore(tmp_path / "graph.db")
    assert content(reopened) == (chunks_after, entities_after, relations_after)
    LlamaIndexGraphRAGIndexer(reopened, llama_index_llm=llm).delete(document_id="fonts")
    assert content(reopened) == ({}, set(), set())


def test_chunk_records_through_the_knowledge_graph_indexer(tmp_path, recwarn):
    from orvant.indexer.knowledge_graph import LlamaIndexKGIndexer

    report = chunks_of("pdf_report.pdf")
    store = SQLitePropertyGraphStore(tmp_path / "kg.db")
    indexer = LlamaIndexKGIndexer(store, WordsLLM([c["text"] for c in report]))
    indexer.index(report)
    ids = [c["metadata"]["chunk_id"] for c in report]
    chunks, entities, _ = content(store)
    assert sorted(chunks) == sorted(ids)
    indexer.index(report)  # the same records again: the nodes are replaced, not doubled
    assert content(store) == (chunks, entities, content(store)[2])
    assert len(store.get(ids)) == len(ids)

    indexer.delete(ids=ids[:1], cascade=False)  # the node only
    chunks_left, entities_left, relations_left = content(store)
    assert set(chunks_left) == set(ids[1:]) and entities_left == entities
    assert all(source != ids[0] for _, _, source in relations_left)
    indexer.delete(ids=ids[1:])  # cascading: what only those chunks held up goes
    chunks_left, entities_left, relations_left = content(store)
    first_only = set(re.findall(r"\b[A-Z][a-z]+\b", report[0]["text"])) - {
        w for c in report[1:] for w in re.findall(r"\b[A-Z][a-z]+\b", c["text"])}
    assert chunks_left == {} and entities_left <= first_only
    assert all(source is None for _, _, source in relations_left)
