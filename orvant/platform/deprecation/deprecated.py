import functools
import warnings


def deprecated(deprecated_in=None, removed_in=None, current_version=None, details=""):
    """Marks an operation as deprecated: each call emits a ``DeprecationWarning`` and then runs
    the operation with its arguments, returning its result."""

    def decorator(func):
        text = f"{func.__qualname__} is deprecated"
        if deprecated_in:
            text += f" as of {deprecated_in}"
        if removed_in:
            text += f" and will be removed in {removed_in}"
        if current_version:
            text += f" (current version {current_version})"
        text += "."
        if details:
            text += f" {details}"

        @functools.wraps(func)
        def marked(*args, **kwargs):
            warnings.warn(text, DeprecationWarning, stacklevel=2)
            return func(*args, **kwargs)

        return marked

    return decorator
