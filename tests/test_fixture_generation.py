"""tests/fixtures/generate: fixtures follow their generator's text, not only their absence."""
import os
import shutil
import subprocess

GENERATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "generate")

# A generator like ours: writes its file only when it is missing.
GENERATOR = '''import os, sys
path = os.path.join(sys.argv[1], "f.txt")
if not os.path.exists(path):
    open(path, "w").write({text!r})
'''


def test_changed_generator_replaces_its_fixtures(tmp_path):
    shutil.copy(GENERATE, tmp_path / "generate")
    gen, made = tmp_path / "gen_x.py", tmp_path / "out" / "f.txt"

    def run(text):
        if text is not None:
            gen.write_text(GENERATOR.format(text=text))
        subprocess.run(["bash", str(tmp_path / "generate")], check=True)
        return made.read_text()

    steps = [
        ("first", "first"),
        (None, "first"),      # unchanged generator: the file stays
        ("second", "second"),  # changed generator: the file is made again
    ]
    for text, expected in steps:
        assert run(text) == expected
    made.unlink()
    assert run(None) == "second"  # a missing file is made again
