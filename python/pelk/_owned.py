"""What a network and a data set share: a pointer owned by the C library,
released once by close(), a with-block or the garbage collector."""


class Owned:
    """Holds ``_pointer`` and ``_lib``; subclasses name the library function
    that releases the record in ``_destroy``."""

    _destroy = None

    def close(self):
        """Releases the record; using it afterwards raises ClosedError."""
        pointer, self._pointer = self._pointer, None
        if pointer:
            getattr(self._lib, self._destroy)(pointer)

    def __del__(self):
        if getattr(self, "_pointer", None):
            self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def closed(self):
        return not self._pointer
