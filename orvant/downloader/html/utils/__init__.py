from orvant.downloader.html.utils.web_utils import is_valid_url, clean_url

__all__ = ["is_valid_url", "clean_url"]
