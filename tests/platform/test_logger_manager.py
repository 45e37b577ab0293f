import logging
import warnings

from orvant import _core
from orvant.platform.deprecation import deprecated
from orvant.platform.logging import LoggerManager


def test_loggers_are_host_loggers():
    assert LoggerManager().get_logger("AudioLoader") is logging.getLogger("AudioLoader")


def test_core_records_reach_host_handlers(caplog):
    caplog.set_level(logging.DEBUG, logger="CoreComponent")
    _core.platform.logging.emit("CoreComponent", logging.DEBUG, "page 3: sk\u00e9wed")
    _core.platform.logging.emit("CoreComponent", logging.ERROR, "failed")
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("CoreComponent", logging.DEBUG, "page 3: sk\u00e9wed"),
        ("CoreComponent", logging.ERROR, "failed"),
    ]


def test_a_failing_handler_never_fails_the_core():
    class Broken(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler down")

        def handleError(self, record):
            raise RuntimeError("still down")

    logger = logging.getLogger("BrokenSink")
    handler = Broken()
    logger.addHandler(handler)
    try:
        _core.platform.logging.emit("BrokenSink", logging.ERROR, "x")
    finally:
        logger.removeHandler(handler)


def test_deprecated_operations_still_run_and_warn():
    class Indexer:
        @deprecated(deprecated_in="0.1.7", removed_in="0.2.0", current_version="0.1.7", details="Use another.")
        def index(self, x, y=1):
            return x + y

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert Indexer().index(1, y=2) == 3
    assert len(caught) == 1 and caught[0].category is DeprecationWarning
    text = str(caught[0].message)
    assert "Indexer.index" in text and "0.1.7" in text and "0.2.0" in text and "Use another." in text
    assert Indexer.index.__name__ == "index"


def test_core_records_follow_logger_levels(caplog):
    caplog.set_level(logging.WARNING, logger="QuietComponent")
    _core.platform.logging.emit("QuietComponent", logging.DEBUG, "dropped")
    _core.platform.logging.emit("QuietComponent", logging.WARNING, "kept")
    assert [r.getMessage() for r in caplog.records if r.name == "QuietComponent"] == ["kept"]
