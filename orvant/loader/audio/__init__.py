from orvant.loader.audio.audio_loader import AudioLoader

__all__ = ["AudioLoader"]
