"""The bridge from a text response to the HTML document layer, which gives `css` and `xpath`."""


def make_document(response):
    from orvant.platform.html import HtmlResponse as _Document

    return _Document(response.url, body=response.text)
