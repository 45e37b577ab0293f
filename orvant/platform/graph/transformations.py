"""The path extractors of the property-graph index."""

from orvant import _core
from orvant.platform.graph.schema import MetadataMode, TransformComponent

_graph = _core.platform.graph


class ImplicitPathExtractor(TransformComponent):
    """Relations that the nodes already state: one relation per entry of a node's
    ``relationships`` (kind -> related node id, or a list of ids), from the node to the related
    node, labelled with the kind."""

    def __call__(self, nodes, **kwargs):
        nodes = list(nodes)
        _graph.add_implicit_paths(nodes)
        return nodes


class DynamicLLMPathExtractor(TransformComponent):
    """Triplets (entity, relation, entity) that a language model finds in each node's text.

    ``llm`` is any object with ``complete(prompt)`` returning a text or an object with a ``text``
    attribute; without one, the OpenAI-compatible chat client is made on first use (it needs
    ``OPENAI_API_KEY``). ``allowed_entity_types`` and ``allowed_relation_types`` name the types the
    model is asked to use; at most ``max_triplets_per_chunk`` triplets are taken per node."""

    def __init__(self, llm=None, max_triplets_per_chunk=10, allowed_entity_types=None, allowed_relation_types=None):
        self.llm = llm
        self.max_triplets_per_chunk = max_triplets_per_chunk
        self.allowed_entity_types = list(allowed_entity_types or [])
        self.allowed_relation_types = list(allowed_relation_types or [])

    def __repr__(self):
        return f"{type(self).__name__}(llm={self.llm!r}, max_triplets_per_chunk={self.max_triplets_per_chunk!r})"

    def _language_model(self):
        if self.llm is None:
            from orvant.platform.graph.llms import OpenAIChatLLM

            self.llm = OpenAIChatLLM()
        return self.llm

    def __call__(self, nodes, **kwargs):
        nodes = list(nodes)
        if not nodes:
            return nodes
        llm = self._language_model()
        for node in nodes:
            prompt = _graph.triplet_prompt(
                node.get_content(metadata_mode=MetadataMode.LLM),
                self.max_triplets_per_chunk,
                self.allowed_entity_types,
                self.allowed_relation_types,
            )
            answer = llm.complete(prompt)
            _graph.attach_triplets(node, answer if isinstance(answer, str) else answer.text,
                                   self.max_triplets_per_chunk)
        return nodes
