"""A browser page method that a request asks the browser download handler to call on the loaded
page before its content is taken (for example wait_for_timeout with a number of milliseconds)."""


class PageMethod:
    def __init__(self, method, *args, **kwargs):
        self.method = method
        self.args = args
        self.kwargs = kwargs
        self.result = None

    def __repr__(self):
        return f"<PageMethod for method={self.method!r} args={self.args!r} kwargs={self.kwargs!r}>"
