import logging


class LoggerManager:
    """Hands out the library's loggers: plain ``logging`` loggers under the names the components
    ask for (a class name or a module name), so applications configure them as usual. Records
    logged by the native core go to the same loggers."""

    def get_logger(self, name):
        from orvant import _core  # noqa: F401  (connects the core's records to `logging`)

        return logging.getLogger(name)
