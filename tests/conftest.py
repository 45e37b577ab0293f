import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

# The package sources first, then the build folder that holds orvant/_core*.so.
for p in (os.path.join(_BUILD, "python"), _ROOT):
    if p in sys.path:
        sys.path.remove(p)
    sys.path.insert(0, p)
