"""progress= of the long calls: a callable (done, total) that the library
calls from the calling thread at least once per chunk and once with done
equal to total at the end. Returning False stops the call, which raises
CancelledError: a reading File is closed, a written file is removed. An
exception the callable raises stops the call too and is raised in its place.
"""

import numpy as np

from . import _library
from ._errors import MorlixError

FUNCTION = _library.PROGRESS_FUNCTION


class CancelledError(MorlixError):
    """The progress callable stopped the call."""


def _set(h, function):
    return h.lib.morlix_set_progress(h.pointer, function or FUNCTION(), None)


class Reporting:
    """Reports the progress of the calls made on handle |h| inside a `with`
    block to |progress| (None: nothing is reported)."""

    def __init__(self, h, progress):
        if progress is not None and not callable(progress):
            raise TypeError(f"progress must be a callable (done, total), not {progress!r}")
        self._h = h
        self._progress = progress
        self._function = FUNCTION(self._report) if progress is not None else None
        self.stopped = False
        self._raised = None

    def _report(self, user, done, total):
        try:
            answer = self._progress(done, total)
            go_on = not (answer is False or (isinstance(answer, np.bool_) and not answer))
        except BaseException as error:  # raised again after the call, which ends here
            self._raised = error
            go_on = False
        self.stopped = not go_on
        return 1 if go_on else 0

    def __enter__(self):
        if self._function is not None:
            _set(self._h, self._function)
        return self

    def __exit__(self, kind, value, traceback):
        if self._function is not None and self._h.pointer:
            _set(self._h, None)
        if self.stopped and isinstance(value, MorlixError):
            if self._raised is not None:
                raise self._raised from value
            raise CancelledError(f"{value}", getattr(value, "points", None)) from value
        return False
