# Sourced by the scripts: where the build lives and how Python finds the package.
ORVANT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORVANT_BUILD_DIR="${ORVANT_BUILD_DIR:-$ORVANT_ROOT/build}"
export ORVANT_ROOT ORVANT_BUILD_DIR
export PYTHONPATH="$ORVANT_ROOT:$ORVANT_BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}"
PY=/usr/bin/python3
