# Sourced by the scripts: where the build lives and how Python finds the package.
ORVANT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORVANT_BUILD_DIR="${ORVANT_BUILD_DIR:-$ORVANT_ROOT/build}"
export ORVANT_ROOT ORVANT_BUILD_DIR
export PYTHONPATH="$ORVANT_ROOT:$ORVANT_BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}"
PY=/usr/bin/python3

# The tests run with the system's temporary folder pointed at a fresh one (TMPDIR, which Python's
# tempfile, std::filesystem::temp_directory_path() and the browser honour) that must be empty once
# they end: a test removes what it made, also when it fails. pytest's folders of tmp_path go to
# the build folder instead (--basetemp): pytest keeps the last few runs' on purpose.
fresh_tmpdir() {  # points TMPDIR at a new empty folder, removed when the script ends however it does
    ORVANT_TEST_TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/orvant-tests-XXXXXX")"
    export ORVANT_TEST_TMPDIR TMPDIR="$ORVANT_TEST_TMPDIR"
    trap 'rm -rf "$ORVANT_TEST_TMPDIR"' EXIT
}
tmpdir_left_empty() {  # tmpdir_left_empty WHO: removes the folder; fails naming what was left in it
    local left
    left="$(cd "$ORVANT_TEST_TMPDIR" && find . -mindepth 1 -maxdepth 2 | sort | head -n 40)"
    rm -rf "$ORVANT_TEST_TMPDIR"
    if [ -n "$left" ]; then
        echo "$1: the tests left this in the temporary folder (a test removes what it made):" >&2
        echo "$left" >&2
        return 1
    fi
}
