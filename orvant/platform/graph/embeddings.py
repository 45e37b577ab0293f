"""The contract of an embedding model."""

from abc import ABC, abstractmethod


class BaseEmbedding(ABC):
    """Turns texts into vectors: ``get_text_embedding_batch(texts)`` gives one list of floats per
    text, in order. Any object with that method serves the property-graph index."""

    @abstractmethod
    def get_text_embedding_batch(self, texts, **kwargs):
        pass

    def get_text_embedding(self, text):
        return self.get_text_embedding_batch([text])[0]
