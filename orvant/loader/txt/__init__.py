from orvant.loader.txt.txt_loader import TXTLoader

__all__ = ["TXTLoader"]
