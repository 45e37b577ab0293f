from orvant.platform.graph.embeddings import BaseEmbedding
from orvant.platform.graph.graph_data_store import LlamaIndexGraphRAGDataStore, LlamaIndexGraphStore
from orvant.platform.graph.llms import BaseLLM, CompletionResponse, OpenAIChatLLM
from orvant.platform.graph.property_graph_index import PropertyGraphIndex
from orvant.platform.graph.property_graph_store import (
    GraphStoreError,
    LlamaIndexNeo4jGraphRAGDataStore,
    LlamaIndexNeo4jGraphStore,
    Neo4jPropertyGraphStore,
    PropertyGraphStore,
    SQLitePropertyGraphStore,
)
from orvant.platform.graph.schema import (
    KG_NODES_KEY,
    KG_RELATIONS_KEY,
    EntityNode,
    MetadataMode,
    Relation,
    TextNode,
    TransformComponent,
)
from orvant.platform.graph.transformations import DynamicLLMPathExtractor, ImplicitPathExtractor
from orvant.platform.graph.vector_stores import BasePydanticVectorStore

__all__ = [
    "BaseEmbedding",
    "BaseLLM",
    "BasePydanticVectorStore",
    "CompletionResponse",
    "DynamicLLMPathExtractor",
    "EntityNode",
    "GraphStoreError",
    "ImplicitPathExtractor",
    "KG_NODES_KEY",
    "KG_RELATIONS_KEY",
    "LlamaIndexGraphRAGDataStore",
    "LlamaIndexGraphStore",
    "LlamaIndexNeo4jGraphRAGDataStore",
    "LlamaIndexNeo4jGraphStore",
    "MetadataMode",
    "Neo4jPropertyGraphStore",
    "OpenAIChatLLM",
    "PropertyGraphIndex",
    "PropertyGraphStore",
    "Relation",
    "SQLitePropertyGraphStore",
    "TextNode",
    "TransformComponent",
]
