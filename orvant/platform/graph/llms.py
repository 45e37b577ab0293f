"""Language models for the path extractors: the contract, and the default client of an
OpenAI-compatible chat-completions service."""

import os
from abc import ABC, abstractmethod

from orvant import _core

ChatError = _core.platform.graph.ChatError


class CompletionResponse:
    """The answer of a language model to one prompt."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return f"CompletionResponse(text={self.text!r})"


class BaseLLM(ABC):
    """A language model: ``complete(prompt)`` gives its answer as a ``CompletionResponse`` (any
    object with a ``text`` attribute, or a plain text, serves the extractors)."""

    @abstractmethod
    def complete(self, prompt, **kwargs):
        pass


class OpenAIChatLLM(BaseLLM):
    """A client of an OpenAI-compatible chat-completions service at ``api_base``. The key is
    ``api_key`` or, when that is not given, the environment variable ``OPENAI_API_KEY``; it is
    never shown in a repr, a log line or an error."""

    def __init__(self, model="gpt-4o-mini", api_key=None, api_base="https://api.openai.com/v1", temperature=0.0,
                 timeout=120):
        key = api_key if api_key is not None else os.environ.get("OPENAI_API_KEY")
        if not key:
            raise ValueError(
                "no API key for the OpenAI-compatible chat service: set OPENAI_API_KEY or pass api_key "
                "(or give the indexer a language model of your own)"
            )
        self.model = model
        self.api_base = api_base
        self.temperature = float(temperature)
        self.timeout = int(timeout)
        self.__key = key

    def __repr__(self):
        return f"{type(self).__name__}(model={self.model!r}, api_base={self.api_base!r})"

    def complete(self, prompt, **kwargs):
        return CompletionResponse(
            _core.platform.graph.chat_complete(self.api_base, self.__key, self.model, self.temperature, self.timeout,
                                               prompt)
        )
