"""Training data sets: pelk_train_data records made from NumPy arrays or
files, read back as arrays."""

import ctypes
import os

import numpy as np

from . import _arrays
from ._library import library
from ._owned import Owned
from .errors import ClosedError, checked


class TrainData(Owned):
    """A set of (input, desired output) pairs owned by the C library.

    Make one with :meth:`from_arrays` or :meth:`load`; release it with
    :meth:`close` (or a ``with`` block; garbage collection releases it too).
    ``configuration="fixed"`` gives a set of raw fixed-point values for
    :class:`pelk.FixedNetwork`.
    """

    _destroy = "destroy_train"

    def __init__(self, pointer, lib):
        if not pointer:
            raise ValueError("no data set")
        self._pointer = pointer
        self._lib = lib
        lib.set_error_log(ctypes.cast(pointer, ctypes.c_void_p), None)

    # -- making and releasing ------------------------------------------------

    @classmethod
    def from_arrays(cls, inputs, outputs, configuration="double"):
        """A set from an (n, num_input) and an (n, num_output) array (a 1-D
        outputs array is one output per pair). Values are copied. Fixed
        configuration: raw integers. NaN and infinities are stored as given."""
        lib = library(configuration)
        dtype = np.int32 if lib.fixed else np.float64
        x = _arrays.matrix(inputs, None, dtype, "inputs")
        y = _arrays.matrix(outputs, 1 if np.ndim(outputs) == 1 else None, dtype, "outputs")
        if x.shape[0] != y.shape[0]:
            raise ValueError(f"inputs have {x.shape[0]} rows but outputs {y.shape[0]}")
        if x.shape[0] == 0:
            raise ValueError("a data set needs at least one pair")
        V = lib.value_type
        pointer = checked(lib, lib.create_train_from_array, x.shape[0], x.shape[1], _arrays.pointer(x, V),
                          y.shape[1], _arrays.pointer(y, V))
        return cls(pointer, lib)

    @classmethod
    def load(cls, path, configuration="double"):
        """Reads a training data file (PelkError naming the line on a bad one)."""
        lib = library(configuration)
        return cls(checked(lib, lib.read_train_from_file, os.fsencode(path)), lib)

    def _record(self):
        if not self._pointer:
            raise ClosedError("data set is closed")
        return self._pointer.contents

    def _call(self, function, *arguments):
        return checked(self._lib, function, *arguments, record=ctypes.cast(self._pointer, ctypes.c_void_p))

    def _ptr(self):
        self._record()
        return self._pointer

    # -- reading -------------------------------------------------------------

    @property
    def configuration(self):
        return self._lib.configuration

    @property
    def num_data(self):
        return self._record().num_data

    def __len__(self):
        return self.num_data

    @property
    def num_input(self):
        return self._record().num_input

    @property
    def num_output(self):
        return self._record().num_output

    def _rows(self, rows, width):
        n = self.num_data
        dtype = np.int32 if self._lib.fixed else np.float64
        out = np.empty((n, width), dtype=dtype)
        if width == 0:
            return out
        for i in range(n):
            out[i] = np.ctypeslib.as_array(rows[i], shape=(width,))
        return out

    @property
    def inputs(self):
        """A copy of the input values, shape (num_data, num_input)."""
        record = self._record()
        return self._rows(record.inputs, record.num_input)

    @property
    def outputs(self):
        """A copy of the desired outputs, shape (num_data, num_output)."""
        record = self._record()
        return self._rows(record.outputs, record.num_output)

    def __repr__(self):
        if self.closed:
            return "<pelk.TrainData closed>"
        return f"<pelk.TrainData {self.configuration} {self.num_data} pairs {self.num_input}->{self.num_output}>"

    # -- operations ----------------------------------------------------------

    def save(self, path):
        """Writes the set as a training data file."""
        self._call(self._lib.save_train, self._ptr(), os.fsencode(path))

    def save_to_fixed(self, path, decimal_point):
        """Writes the set scaled by 2**decimal_point, for a network saved by
        Network.save_to_fixed with that decimal point."""
        self._call(self._lib.save_train_to_fixed, self._ptr(), os.fsencode(path), int(decimal_point))

    def shuffle(self):
        """Reorders the pairs with the library's random generator (see
        pelk.set_random_seed)."""
        self._call(self._lib.shuffle_train_data, self._ptr())

    def subset(self, first, count):
        """A new set of the pairs first .. first + count - 1."""
        if first < 0 or count < 0:
            raise ValueError("first and count must not be negative")
        return TrainData(self._call(self._lib.subset_train_data, self._ptr(), first, count), self._lib)

    def merge(self, other):
        """A new set with this set's pairs followed by other's."""
        if other._lib is not self._lib:
            raise ValueError("cannot merge data sets of different configurations")
        return TrainData(self._call(self._lib.merge_train_data, self._ptr(), other._ptr()), self._lib)

    def copy(self):
        return TrainData(self._call(self._lib.duplicate_train_data, self._ptr()), self._lib)
