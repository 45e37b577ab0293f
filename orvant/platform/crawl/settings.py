"""Crawl settings with named priorities: a write replaces a value only at the same or a higher
priority (default < command < addon < project < spider < cmdline)."""

import copy
import json

SETTINGS_PRIORITIES = {
    "default": 0,
    "command": 10,
    "addon": 15,
    "project": 20,
    "spider": 30,
    "cmdline": 40,
}

DEFAULT_SETTINGS = {
    "AUTOTHROTTLE_ENABLED": False,
    "AUTOTHROTTLE_MAX_DELAY": 60.0,
    "AUTOTHROTTLE_START_DELAY": 5.0,
    "AUTOTHROTTLE_TARGET_CONCURRENCY": 1.0,
    "CLOSESPIDER_ITEMCOUNT": 0,
    "CLOSESPIDER_PAGECOUNT": 0,
    "CLOSESPIDER_TIMEOUT": 0,
    "CONCURRENT_REQUESTS": 16,
    "CONCURRENT_REQUESTS_PER_DOMAIN": 8,
    "COOKIES_ENABLED": True,
    "COMPRESSION_ENABLED": True,
    "DEFAULT_REQUEST_HEADERS": {
        "Accept": "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Language": "en",
    },
    "DEPTH_LIMIT": 0,
    "DNS_TIMEOUT": 60,
    "DOWNLOAD_DELAY": 0,
    "DOWNLOAD_HANDLERS": {},
    "DOWNLOAD_MAXSIZE": 1024 * 1024 * 1024,
    # The budget of body bytes all downloads in progress hold together: past it transfers wait
    # (the oldest always proceeds), none is cancelled; 0: no budget.
    "DOWNLOAD_MAXSIZE_TOTAL": 1024 * 1024 * 1024,
    "DOWNLOAD_TIMEOUT": 180,
    "HTTPERROR_ALLOWED_CODES": [],
    "HTTPERROR_ALLOW_ALL": False,
    "LOG_DATEFORMAT": "%Y-%m-%d %H:%M:%S",
    "LOG_ENABLED": True,
    "LOG_ENCODING": "utf-8",
    "LOG_FILE": None,
    "LOG_FILE_APPEND": True,
    "LOG_FORMAT": "%(asctime)s [%(name)s] %(levelname)s: %(message)s",
    "LOG_LEVEL": "DEBUG",
    "RANDOMIZE_DOWNLOAD_DELAY": True,
    "REDIRECT_ENABLED": True,
    "REDIRECT_MAX_TIMES": 20,
    "RETRY_ENABLED": True,
    "RETRY_HTTP_CODES": [500, 502, 503, 504, 522, 524, 408, 429],
    "RETRY_TIMES": 2,
    "ROBOTSTXT_OBEY": False,
    # The most bytes of disk the requests take that the crawl keeps there once its memory holds all
    # it may; past it the crawl takes no new request and ends once it has done those it holds; 0: no
    # budget.
    "SCHEDULER_DISK_MAXSIZE": 4 * 1024 * 1024 * 1024,
    # The folder of those files (and of the duplicate filter's past its memory), which have no name
    # there: None, the working folder (the system's temporary folder when it is not writable). A
    # folder named here that is missing is made (readable by its user alone), and removed as the
    # crawl closes if it is left empty.
    "SCHEDULER_DISK_FOLDER": None,
    "ROBOTSTXT_USER_AGENT": None,
    "USER_AGENT": "orvant-crawl/1.0",
}


def get_settings_priority(priority):
    if isinstance(priority, str):
        return SETTINGS_PRIORITIES[priority]
    return priority


class SettingsAttribute:
    __slots__ = ("value", "priority")

    def __init__(self, value, priority):
        self.value = value
        self.priority = priority

    def set(self, value, priority):
        if priority >= self.priority:
            self.value = value
            self.priority = priority

    def __repr__(self):
        return f"<SettingsAttribute value={self.value!r} priority={self.priority}>"


class BaseSettings:
    """A mapping of setting names to values that remembers each value's priority."""

    def __init__(self, values=None, priority="project"):
        self.frozen = False
        self.attributes = {}
        if values:
            self.update(values, priority)

    def __getitem__(self, name):
        attr = self.attributes.get(name)
        return None if attr is None else attr.value

    def __contains__(self, name):
        return name in self.attributes

    def __iter__(self):
        return iter(self.attributes)

    def __len__(self):
        return len(self.attributes)

    def get(self, name, default=None):
        value = self[name]
        return default if value is None else value

    def getbool(self, name, default=False):
        got = self.get(name, default)
        try:
            return bool(int(got))
        except ValueError:
            if got in ("True", "true"):
                return True
            if got in ("False", "false"):
                return False
            raise ValueError(
                "Supported values for boolean settings are 0/1, True/False, '0'/'1', "
                "'True'/'False' and 'true'/'false'"
            ) from None

    def getint(self, name, default=0):
        return int(self.get(name, default))

    def getfloat(self, name, default=0.0):
        return float(self.get(name, default))

    def getlist(self, name, default=None):
        value = self.get(name, default or [])
        if isinstance(value, str):
            value = value.split(",")
        return list(value)

    def getdict(self, name, default=None):
        value = self.get(name, default or {})
        if isinstance(value, str):
            value = json.loads(value)
        return dict(value)

    def getpriority(self, name):
        attr = self.attributes.get(name)
        return None if attr is None else attr.priority

    def set(self, name, value, priority="project"):
        self._assert_mutability()
        priority = get_settings_priority(priority)
        if name not in self.attributes:
            if isinstance(value, SettingsAttribute):
                self.attributes[name] = value
            else:
                self.attributes[name] = SettingsAttribute(value, priority)
        else:
            self.attributes[name].set(value, priority)

    def setdefault(self, name, default=None, priority="project"):
        if name not in self.attributes:
            self.set(name, default, priority)
            return default
        return self.attributes[name].value

    def setdict(self, values, priority="project"):
        self.update(values, priority)

    def update(self, values, priority="project"):
        self._assert_mutability()
        if isinstance(values, str):
            values = json.loads(values)
        if values is None:
            return
        if isinstance(values, BaseSettings):
            for name, attr in values.attributes.items():
                self.set(name, attr.value, attr.priority)
        else:
            for name, value in values.items():
                self.set(name, value, priority)

    def delete(self, name, priority="project"):
        self._assert_mutability()
        priority = get_settings_priority(priority)
        if name in self.attributes and priority >= self.attributes[name].priority:
            del self.attributes[name]

    def copy(self):
        return copy.deepcopy(self)

    def freeze(self):
        self.frozen = True

    def frozencopy(self):
        c = self.copy()
        c.freeze()
        return c

    def copy_to_dict(self):
        return {k: v.value for k, v in self.attributes.items()}

    def _assert_mutability(self):
        if self.frozen:
            raise TypeError("Trying to modify an immutable Settings object")

    def __repr__(self):
        return f"<{type(self).__name__} {len(self.attributes)} settings>"


class Settings(BaseSettings):
    """The crawl's settings: the framework's defaults at priority "default", then `values`."""

    def __init__(self, values=None, priority="project"):
        super().__init__()
        self.setdict(copy.deepcopy(DEFAULT_SETTINGS), "default")
        if values is not None:
            self.update(values, priority)
