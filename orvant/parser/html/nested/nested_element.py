"""`NestedElement`, the working record of the nested HTML parser."""

import copy

from orvant.model.element import Element


class NestedElement(Element):
    """An element with its number in the page, kept beside the metadata until `to_element`."""

    element_id: int = 0

    def to_element(self) -> Element:
        """A new `Element` with a copy of the metadata holding "element_id"."""
        metadata = copy.deepcopy(self.metadata)
        metadata.element_id = self.element_id
        return Element(text=self.text, metadata=metadata, structure=self.structure)
