from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import validate_file_extension
from orvant.model.element import Element

# A file that holds no list of element records: the loader's error names the file, the first faulty
# record and the fault. It is a ValueError, and also the error the reader or the element model raises
# for such content: the KeyError of a record without one of its keys, the TypeError of a value of the
# wrong kind, the record model's ValidationError, json.JSONDecodeError, RecursionError,
# UnicodeDecodeError.
SavedElementsError = _core.loader.json.SavedElementsError
SavedElementsKeyError = _core.loader.json.SavedElementsKeyError
SavedElementsTypeError = _core.loader.json.SavedElementsTypeError
SavedElementsValidationError = _core.loader.json.SavedElementsValidationError
SavedElementsDecodeError = _core.loader.json.SavedElementsDecodeError
SavedElementsRecursionError = _core.loader.json.SavedElementsRecursionError
SavedElementsUnicodeError = _core.loader.json.SavedElementsUnicodeError


class JSONElementsLoader(BaseLoader):
    """Reads a saved-elements JSON file back into element records; with the keyword option
    ``file_id`` the records take that file id and their chunk links are re-prefixed to match."""

    # The chunk link keys that a new file id re-prefixes, in the order they are visited.
    chunk_relation_metadata = list(_core.loader.json.chunk_relation_metadata)

    @validate_file_extension("JSON", "JSON Elements Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        elements = _core.loader.json.read_elements(source)
        file_id = kwargs.get("file_id")
        if file_id:
            self._update_elements_file_id(elements, file_id)
        return Element.to_list_dict(elements)

    def _update_elements_file_id(self, elements, new_file_id):
        changes = _core.loader.json.file_id_changes([e.metadata.model_dump() for e in elements], new_file_id)
        for element, changed in zip(elements, changes):
            for key, value in changed.items():
                setattr(element.metadata, key, value)
        return elements
