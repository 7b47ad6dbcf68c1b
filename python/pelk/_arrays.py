"""Turning what callers pass into the contiguous arrays the library reads.

Anything array-like with a real numeric dtype is accepted and converted;
strings, objects, complex numbers, wrong shapes and (for raw fixed-point
values) fractions or values beyond int32 are refused with TypeError or
ValueError before the library sees them.
"""

import numpy as np

UINT32_MAX = 2**32 - 1


def _numeric(values, name):
    array = np.asarray(values)
    if array.dtype == object:
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"{name}: expected numbers, got objects that are not numbers") from None
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name}: expected real numbers, got dtype {array.dtype}")
    return array


def to_values(values, dtype, name):
    """values as a C-contiguous array of the library's value type."""
    array = _numeric(values, name)
    if dtype == np.int32 and array.dtype.kind == "f":
        finite = np.isfinite(array)
        if not finite.all():
            raise ValueError(f"{name}: raw fixed-point values must be finite")
        if (array != np.trunc(array)).any():
            raise ValueError(f"{name}: raw fixed-point values must be integers")
    if dtype == np.int32:
        info = np.iinfo(np.int32)
        if array.size and (array.min() < info.min or array.max() > info.max):
            raise ValueError(f"{name}: raw fixed-point values must fit a 32-bit integer")
    return np.ascontiguousarray(array, dtype=dtype)


def vector(values, length, dtype, name):
    """A 1-D array of exactly length values."""
    array = to_values(values, dtype, name)
    if array.ndim != 1 or array.shape[0] != length:
        raise ValueError(f"{name}: expected {length} values, got shape {array.shape}")
    return array


def matrix(values, columns, dtype, name):
    """A 2-D (rows, columns) array; a 1-D array is one row, or one column when
    columns is 1."""
    array = to_values(values, dtype, name)
    if array.ndim == 1:
        array = array.reshape(-1, 1) if columns == 1 else array.reshape(1, -1)
    if array.ndim != 2 or (columns is not None and array.shape[1] != columns):
        want = f"(n, {columns})" if columns is not None else "(n, m)"
        raise ValueError(f"{name}: expected shape {want}, got {np.shape(values)}")
    if array.shape[0] > UINT32_MAX or array.shape[1] > UINT32_MAX:
        raise ValueError(f"{name}: too many values for the library")
    return array


def pointer(array, value_type):
    import ctypes

    return array.ctypes.data_as(ctypes.POINTER(value_type))
