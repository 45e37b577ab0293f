"""The main job: element records through the road that exists so far.

With a .txt file, its lines are loaded as element records; without one, a small built-in document
is used. The records are saved with save_to_json, read back, turned into Element objects again and
printed. The saved file's path is printed last.

    scripts/main-job [FILE.txt]
"""

import json
import os
import sys
import tempfile

from orvant.model import Element, ElementMetadata
from orvant.model.element import PARAGRAPH, TABLE, TITLE
from orvant.model.element_metadata import TXT
from orvant.utils.file_utils import read_json_file, save_to_json


def sample_records():
    base = ElementMetadata(source="sample.txt", source_type=TXT, loaded_datetime="2024-05-06 07:08:09")
    table = ElementMetadata(**vars(base), raw_table=[["Item", "Count"], ["Apples", "3"], ["Pears", "5"]])
    elements = [
        Element(text="Fruit inventory", structure=TITLE, metadata=base),
        Element(text="The stock counted on Monday morning.", structure=PARAGRAPH, metadata=base),
        Element(text="| Item | Count |\n|---|---|\n| Apples | 3 |\n| Pears | 5 |", structure=TABLE, metadata=table),
    ]
    return Element.to_list_dict(elements)


def file_records(path):
    from orvant.loader.txt.txt_loader import TXTLoader
    return TXTLoader().load(path)


def main(argv):
    records = file_records(argv[1]) if len(argv) > 1 else sample_records()
    out_dir = tempfile.mkdtemp(prefix="orvant-main-job-")
    save_to_json(records, out_dir, "elements")
    path = os.path.join(out_dir, "elements.json")
    loaded = Element.from_list_dict(read_json_file(path))
    again = Element.to_list_dict(loaded)
    if again != records:
        print("main-job: the records read back differ from the records saved", file=sys.stderr)
        return 1
    print(json.dumps(again, indent=2, ensure_ascii=False))
    print(f"{len(loaded)} element records saved to {path} and read back unchanged", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
