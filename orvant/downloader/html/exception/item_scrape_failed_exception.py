class ItemScrapeFailedException(Exception):
    """A web page could not be downloaded."""

    def __init__(self, message="Item failed to be scraped."):
        self.message = message
        super().__init__(self.message)
