from orvant.loader.json.json_elements_loader import JSONElementsLoader

__all__ = ["JSONElementsLoader"]
