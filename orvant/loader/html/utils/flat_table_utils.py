"""`FlatTableUtils`: the grids of the flat HTML loader's table row records."""

from orvant import _core

FlatTableUtils = _core.loader.html.utils.FlatTableUtils
