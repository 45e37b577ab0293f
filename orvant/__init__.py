"""orvant: turns documents into element records, gives them structure, cuts them into chunks
and indexes the chunks."""

# The compiled core (orvant._core) is built outside the source tree; let this package span every
# `orvant` folder on sys.path so that a build folder's orvant/_core*.so is found beside these files.
__path__ = __import__("pkgutil").extend_path(__path__, __name__)
