"""Our own layers for the services the components rely on: logging, deprecation marks, the
result cache and audio transcription."""
