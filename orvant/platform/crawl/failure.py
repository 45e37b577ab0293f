"""The failure object handed to a request's error callback."""


class Failure:
    """Wraps the exception that failed a request; `request` is the failed request."""

    def __init__(self, value, request=None):
        self.value = value
        self.type = type(value)
        self.request = request
        self.tb = value.__traceback__

    def check(self, *types):
        for t in types:
            if isinstance(self.value, t):
                return t
        return None

    def getErrorMessage(self):
        return str(self.value)

    def __repr__(self):
        return f"<Failure {self.type.__name__}: {self.value}>"

    __str__ = __repr__
