from orvant import _core
from orvant.loader.base_loader import BaseLoader
# From its module, not the package: the package imports this module.
from orvant.loader.docx.python_docx_loader import PythonDOCXLoader
from orvant.model.element import Element


class PythonDOCXTableLoader(BaseLoader):
    """Reads the tables of a DOCX file with ``PythonDOCXLoader`` and gives each table record of
    ``loaded_elements`` the text and metadata of the table (of two or more columns) that holds
    the same non-blank cell texts, each at least as often; the other records come back as they
    were. Without earlier records, returns the file's tables of two or more columns."""

    def load(self, source, loaded_elements=None, **kwargs):
        original_source = kwargs.get("original_source") or source
        records = PythonDOCXLoader().load(source, original_source=original_source)
        if not loaded_elements:
            return [records[i] for i in _core.loader.docx.table_candidates(records)]
        earlier = Element.to_list_dict(Element.from_list_dict(loaded_elements))
        return _core.loader.docx.replace_tables(earlier, records)

    def _filter_table_elements(self, elements):
        records = Element.to_list_dict(elements)
        return [elements[i] for i in _core.loader.docx.table_candidates(records)]

    def _get_table_content_count(self, raw_table):
        return _core.loader.docx.table_content_count(raw_table)

    def _is_table_match(self, table, merged_table):
        return _core.loader.docx.is_table_match(table, merged_table)

    def _find_matching_merged_table(self, table, merged_table):
        index = _core.loader.docx.find_matching_table(Element.to_list_dict([table])[0],
                                                      Element.to_list_dict(merged_table))
        return merged_table[index] if index >= 0 else None
