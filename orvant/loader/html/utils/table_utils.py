"""`TableUtils`: the table record of one table element (`get_table`) and its pipe text
(`convert_to_texts`, `print_row`, `print_table_separator`)."""

from orvant import _core

TableUtils = _core.loader.html.utils.TableUtils
