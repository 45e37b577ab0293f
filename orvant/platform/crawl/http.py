"""Requests and responses of the crawl framework."""

import copy as _copy

from orvant._core.platform import crawl as _native


def _to_bytes(text, encoding="utf-8"):
    if isinstance(text, bytes):
        return text
    if isinstance(text, str):
        return text.encode(encoding)
    raise TypeError(f"expected bytes or str, got {type(text).__name__}")


def _replace(obj, args, kwargs):
    """A new object of the same class (or `cls`) with the given attributes changed."""
    for name in obj.attributes:
        kwargs.setdefault(name, getattr(obj, name))
    cls = kwargs.pop("cls", type(obj))
    return cls(*args, **kwargs)


class Headers:
    """Header names matched without regard to case; values kept as bytes, several per name."""

    __slots__ = ("_items",)

    def __init__(self, values=None, encoding="utf-8"):
        self._items = {}
        if values:
            pairs = values.items() if hasattr(values, "items") else values
            for name, value in pairs:
                if isinstance(value, (list, tuple)):
                    for v in value:
                        self.appendlist(name, v)
                else:
                    self.appendlist(name, value)

    @staticmethod
    def _key(name):
        if isinstance(name, bytes):
            name = name.decode("latin-1")
        return name.lower()

    def appendlist(self, name, value):
        key = self._key(name)
        entry = self._items.get(key)
        if entry is None:
            entry = self._items[key] = [name if isinstance(name, str) else name.decode("latin-1"), []]
        entry[1].append(_to_bytes(value) if not isinstance(value, int) else str(value).encode())

    def __getitem__(self, name):
        entry = self._items.get(self._key(name))
        if entry is None or not entry[1]:
            raise KeyError(name)
        return entry[1][-1]

    def get(self, name, default=None):
        entry = self._items.get(self._key(name))
        if entry is None or not entry[1]:
            return default
        return entry[1][-1]

    def getlist(self, name, default=None):
        entry = self._items.get(self._key(name))
        if entry is None:
            return [] if default is None else list(default)
        return list(entry[1])

    def __setitem__(self, name, value):
        self._items.pop(self._key(name), None)
        values = value if isinstance(value, (list, tuple)) else [value]
        for v in values:
            self.appendlist(name, v)

    def setdefault(self, name, value):
        if name not in self:
            self[name] = value
        return self[name]

    def __delitem__(self, name):
        del self._items[self._key(name)]

    def __contains__(self, name):
        return self._key(name) in self._items

    def __iter__(self):
        return (entry[0].encode("latin-1") for entry in self._items.values())

    def keys(self):
        return list(self)

    def items(self):
        return [(entry[0].encode("latin-1"), list(entry[1])) for entry in self._items.values()]

    def __len__(self):
        return len(self._items)

    def to_pairs(self):
        return [(entry[0].encode("latin-1"), v) for entry in self._items.values() for v in entry[1]]

    def copy(self):
        h = Headers()
        h._items = {k: [v[0], list(v[1])] for k, v in self._items.items()}
        return h

    def __reduce__(self):  # by its items, at every pickle protocol
        return (type(self), (self.items(),))

    def __repr__(self):
        return f"Headers({dict((e[0], e[1]) for e in self._items.values())!r})"


def _cookie_text(value, what):
    if isinstance(value, bytes):
        return value.decode("utf-8")
    if value is None:
        raise ValueError(f"request cookie without a {what}")
    return str(value)


def request_cookies(cookies):
    """A request's `cookies` (a dict of names to values, or a list of dicts with "name", "value" and
    optionally "domain" and "path") as (name, value, domain, path) tuples of str."""
    if not cookies:
        return []
    if isinstance(cookies, dict):
        return [(_cookie_text(k, "name"), _cookie_text(v, "value"), "", "") for k, v in cookies.items()]
    if isinstance(cookies, (list, tuple)):
        out = []
        for c in cookies:
            if not isinstance(c, dict):
                raise TypeError(f"request cookies in a list are dicts, got {type(c).__name__}")
            out.append((_cookie_text(c.get("name"), "name"), _cookie_text(c.get("value"), "value"),
                        _cookie_text(c.get("domain") or "", "domain"), _cookie_text(c.get("path") or "", "path")))
        return out
    raise TypeError(f"request cookies are a dict or a list of dicts, got {type(cookies).__name__}")


class Request:
    """A request to download `url`; the response goes to `callback` (the spider's `parse` when
    None), a failure to `errback`. `meta` is carried to the response; `cookies` are sent with the
    request (in one Cookie line with those of the crawl's cookie jar and of a Cookie header, whose
    cookies of the same names they replace), and with its redirects that stay on its origin."""

    attributes = ("url", "callback", "method", "headers", "body", "cookies", "meta", "encoding", "priority",
                  "dont_filter", "errback", "flags", "cb_kwargs")

    def __init__(self, url, callback=None, method="GET", headers=None, body=None, cookies=None, meta=None,
                 encoding="utf-8", priority=0, dont_filter=False, errback=None, flags=None, cb_kwargs=None):
        self._encoding = encoding
        self.method = str(method).upper()
        self._set_url(url)
        self._set_body(body)
        if not isinstance(priority, int):
            raise TypeError(f"Request priority not an integer: {priority!r}")
        self.priority = priority
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be a callable, got {type(callback).__name__}")
        if errback is not None and not callable(errback):
            raise TypeError(f"errback must be a callable, got {type(errback).__name__}")
        self.callback = callback
        self.errback = errback
        request_cookies(cookies)  # a shape that cannot be sent is refused here, not at download time
        self.cookies = cookies or {}
        self.headers = Headers(headers or {})
        self.dont_filter = dont_filter
        self._meta = dict(meta) if meta else None
        self._cb_kwargs = dict(cb_kwargs) if cb_kwargs else None
        self.flags = [] if flags is None else list(flags)

    @property
    def url(self):
        return self._url

    def _set_url(self, url):
        if not isinstance(url, str):
            raise TypeError(f"Request url must be str, got {type(url).__name__}")
        parts = _native.urlsplit(url)
        if parts is None or not parts[0]:
            raise ValueError(f"Missing scheme in request url: {url}")
        self._url = _native.safe_url(url)

    @property
    def body(self):
        return self._body

    def _set_body(self, body):
        self._body = b"" if body is None else _to_bytes(body, self._encoding)

    @property
    def encoding(self):
        return self._encoding

    @property
    def meta(self):
        if self._meta is None:
            self._meta = {}
        return self._meta

    @property
    def cb_kwargs(self):
        if self._cb_kwargs is None:
            self._cb_kwargs = {}
        return self._cb_kwargs

    def copy(self):
        return self.replace()

    def replace(self, *args, **kwargs):
        return _replace(self, args, kwargs)

    def __repr__(self):
        # a method no request line could carry (one with a line break, say) is shown escaped, and a
        # long one cut, as the engine shows the names it refuses
        shown = _native.shown_name(self.method)
        method = self.method if shown[1:-1] == self.method else shown
        return f"<{method} {_native.redact_url(self.url)}>"

    __str__ = __repr__


class Response:
    """A downloaded response: final `url`, `status`, `headers` (bytes values), `body` (bytes)."""

    attributes = ("url", "status", "headers", "body", "flags", "request", "ip_address", "protocol")

    def __init__(self, url, status=200, headers=None, body=b"", flags=None, request=None, ip_address=None,
                 protocol=None):
        self.headers = headers if isinstance(headers, Headers) else Headers(headers or {})
        self.status = int(status)
        self._url = url
        self._body = _to_bytes(body)
        self.request = request
        self.flags = [] if flags is None else list(flags)
        self.ip_address = ip_address
        self.protocol = protocol

    @property
    def url(self):
        return self._url

    @property
    def body(self):
        return self._body

    @property
    def meta(self):
        if self.request is None:
            raise AttributeError("Response.meta not available, this response is not tied to any request")
        return self.request.meta

    @property
    def cb_kwargs(self):
        if self.request is None:
            raise AttributeError("Response.cb_kwargs not available, this response is not tied to any request")
        return self.request.cb_kwargs

    @property
    def text(self):
        raise AttributeError("Response content isn't text")

    def css(self, *a, **kw):
        raise NotSupported("Response content isn't text")

    def xpath(self, *a, **kw):
        raise NotSupported("Response content isn't text")

    def urljoin(self, url):
        return _native.urljoin(self.url, url)

    def follow(self, url, callback=None, method="GET", headers=None, body=None, cookies=None, meta=None,
               encoding="utf-8", priority=0, dont_filter=False, errback=None, cb_kwargs=None, flags=None):
        if url is None:
            raise ValueError("url can't be None")
        if hasattr(url, "url") and not isinstance(url, str):  # a Link
            url = url.url
        return Request(self.urljoin(url), callback=callback, method=method, headers=headers, body=body,
                       cookies=cookies, meta=meta, encoding=encoding, priority=priority, dont_filter=dont_filter,
                       errback=errback, cb_kwargs=cb_kwargs, flags=flags)

    @property
    def declared_charset(self):
        """The character set the response declares for its body (its Content-Type charset, lower
        case), or None."""
        return _native.content_type_charset(self.headers.get("Content-Type", b"")) or None

    def copy(self):
        return self.replace()

    def replace(self, *args, **kwargs):
        return _replace(self, args, kwargs)

    def __repr__(self):
        return f"<{self.status} {_native.redact_url(self.url)}>"

    __str__ = __repr__


from orvant.platform.crawl.exceptions import NotSupported  # noqa: E402


class TextResponse(Response):
    """A response whose body is text: `text` decodes it with its `encoding` (a byte-order mark,
    else the declared character set, else a <meta> declaration, else UTF-8)."""

    _DEFAULT_ENCODING = "utf-8"

    def __init__(self, *args, encoding=None, **kwargs):
        super().__init__(*args, **kwargs)
        self._declared = encoding
        self._cached_text = None
        self._cached_encoding = None
        self._bom = 0
        self._cached_document = None

    @property
    def encoding(self):
        """The codec the body is read with: a byte-order mark's, else the declared label's as
        browsers read it ("iso-8859-1" is windows-1252), else a <meta> declaration's, else UTF-8;
        a label the web does not know counts as none."""
        if self._cached_encoding is None:
            codec, self._bom = _native.body_charset(self.declared_charset or "", self.body,
                                                    isinstance(self, HtmlResponse))
            self._cached_encoding = codec or self._DEFAULT_ENCODING
        return self._cached_encoding

    @property
    def declared_charset(self):
        """The encoding the download handler gave, else the Content-Type charset, else None."""
        return self._declared or super().declared_charset

    @property
    def text(self):
        if self._cached_text is None:
            enc = self.encoding
            self._cached_text = self.body[self._bom:].decode(enc, "replace")
        return self._cached_text

    def _document(self):
        if self._cached_document is None:
            from orvant.platform.crawl._selector import make_document

            self._cached_document = make_document(self)
        return self._cached_document

    @property
    def selector(self):
        return self._document()

    def css(self, query):
        return self._document().css(query)

    def xpath(self, query, **kwargs):
        return self._document().xpath(query, **kwargs)

    def replace(self, *args, **kwargs):
        kwargs.setdefault("encoding", self._declared)
        return super().replace(*args, **kwargs)


class HtmlResponse(TextResponse):
    pass


class XmlResponse(TextResponse):
    pass


class PageBody(bytes):
    """A response's body as page handlers get it: the body bytes themselves, which also carry
    `charset`, the character set the response declared for them (`declared_charset`; None when
    it declared none), so that whoever a handler passes the body on to can read it as declared."""

    charset = None

    def __new__(cls, body, charset=None):
        page = super().__new__(cls, body)
        page.charset = charset
        return page

    def __reduce__(self):
        return (PageBody, (bytes(self), self.charset))


def as_handed(response):
    """`response` as a page handler gets it: the same response whose body is a `PageBody`. A body
    the engine made (a `PageBody` from the start, with no charset of its own yet) is given the
    response's declared charset in place rather than copied into a new one."""
    body = response.body
    if isinstance(body, PageBody):
        if "charset" not in vars(body):
            body.charset = response.declared_charset
        return response
    return response.replace(body=PageBody(body, response.declared_charset))


_KINDS = {
    _native.ResponseKind.BINARY: Response,
    _native.ResponseKind.TEXT: TextResponse,
    _native.ResponseKind.HTML: HtmlResponse,
    _native.ResponseKind.XML: XmlResponse,
}


def response_class(headers, url, body):
    """The response class for a download: by Content-Type, then the URL's extension, then the
    body's first bytes."""
    return _KINDS[_native.response_kind(headers.get("Content-Type", b""), url, body)]
