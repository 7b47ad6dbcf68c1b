"""pelk's errors as Python exceptions.

Every call that can fail is made between a reset and a read of the calling
thread's last error (pelk_get_last_errno and friends): the library records
every error there, with or without a network or data set, so a failed load is
told apart from a failed run without parsing standard error.
"""

from .enums import ErrorCode


class PelkError(Exception):
    """An error reported by the C library: ``code`` (an ErrorCode), ``message``
    (the library's text) and ``line`` (the file line for unreadable training
    data, else 0)."""

    def __init__(self, code, message, line=0):
        try:
            code = ErrorCode(code)
        except ValueError:
            pass
        self.code = code
        self.message = message
        self.line = line
        name = code.name if isinstance(code, ErrorCode) else str(code)
        super().__init__(f"pelk error {int(code)} ({name}): {message}")


class ClosedError(ValueError):
    """A network or data set used after close()."""


def checked(lib, function, *arguments, record=None, tolerate=()):
    """Calls function and raises PelkError if the library reported an error
    during the call. The record's own copy of the error is cleared so that it
    does not linger into the next call."""
    lib.reset_last_error()
    result = function(*arguments)
    code = lib.get_last_errno()
    if code != ErrorCode.NONE:
        message = (lib.get_last_errstr() or b"").decode("utf-8", "replace").strip()
        line = lib.get_last_error_line()
        lib.reset_last_error()
        if record:
            lib.reset_errno(record)
            lib.reset_errstr(record)
        if code in tolerate:
            import warnings

            warnings.warn(PelkWarning(code, message, line), stacklevel=3)
        else:
            raise PelkError(code, message, line)
    return result


class PelkWarning(UserWarning):
    """A condition the library tolerates and reports, such as connection counts
    on input neurons in a network file."""

    def __init__(self, code, message, line=0):
        self.code = ErrorCode(code)
        self.message = message
        super().__init__(f"pelk warning {int(code)} ({self.code.name}): {message}")
