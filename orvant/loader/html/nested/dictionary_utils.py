"""`DictionaryUtils`: small in-place mapping operations of the nested HTML loader."""

from orvant import _core

_dict = _core.loader.html.nested.dictionary_utils


class DictionaryUtils:
    add_or_skip_value = staticmethod(_dict.add_or_skip_value)
    append_value = staticmethod(_dict.append_value)
    put_key_to_bottom = staticmethod(_dict.put_key_to_bottom)
