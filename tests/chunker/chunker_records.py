"""Element records and a controllable splitter for the chunker tests."""

BASE = {"source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-02 03:04:05"}


def record(text, structure="paragraph", base=BASE, **extra):
    return {"text": text, "structure": structure, "metadata": {**base, **extra}}


def table_record(rows, upper="", lower="", base=BASE, **extra):
    md = {**base, "raw_table": rows, **extra}
    if upper:
        md["upper_table_caption"] = upper
    if lower:
        md["lower_table_caption"] = lower
    return {"text": "ignored", "structure": "table", "metadata": md}


class ParagraphSplitter:
    """Cuts marked text at blank lines: one piece per paragraph run, for chunks the test controls."""

    _chunk_size = 100
    _chunk_overlap = 0

    def split_text(self, text):
        return [p.strip() for p in text.split("\n\n") if p.strip()]
