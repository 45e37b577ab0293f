from dataclasses import dataclass
from typing import Any


@dataclass
class AudioTranscript:
    """One transcript segment: its text, start and end (seconds) and language."""

    text: str
    start_time: Any = None
    end_time: Any = None
    lang_id: Any = None
