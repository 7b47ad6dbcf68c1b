"""The library's enumerations as Python IntEnums (same numbers as pelk.h)."""

import enum


class ErrorCode(enum.IntEnum):
    NONE = 0
    OPEN_CONFIG_READ = 1
    OPEN_CONFIG_WRITE = 2
    CONFIG_VERSION = 3
    READ_CONFIG = 4
    READ_NEURON = 5
    READ_CONNECTIONS = 6
    CONNECTION_COUNT = 7
    OPEN_TRAIN_WRITE = 8
    RESERVED = 9
    READ_TRAIN = 10
    NO_MEMORY = 11
    TRAIN_ACTIVATION = 12
    USE_ACTIVATION = 13
    TRAIN_MISMATCH = 14
    INVALID_ARGUMENT = 15


class Activation(enum.IntEnum):
    LINEAR = 0
    THRESHOLD = 1
    THRESHOLD_SYMMETRIC = 2
    SIGMOID = 3
    SIGMOID_STEPWISE = 4
    SIGMOID_SYMMETRIC = 5
    SIGMOID_SYMMETRIC_STEPWISE = 6
    GAUSSIAN = 7
    GAUSSIAN_STEPWISE = 8
    ELLIOT = 9
    ELLIOT_SYMMETRIC = 10


class Algorithm(enum.IntEnum):
    INCREMENTAL = 0
    BATCH = 1
    RPROP = 2
    QUICKPROP = 3


class ErrorFunction(enum.IntEnum):
    LINEAR = 0
    TANH = 1


def coerce(enumeration, value):
    """An enumeration member from a member, its number or its name in any case
    ("rprop", "SIGMOID_SYMMETRIC", "sigmoid-symmetric")."""
    if isinstance(value, enumeration):
        return value
    if isinstance(value, str):
        key = value.strip().upper().replace("-", "_")
        try:
            return enumeration[key]
        except KeyError:
            names = ", ".join(m.name.lower() for m in enumeration)
            raise ValueError(f"unknown {enumeration.__name__} {value!r}; one of: {names}") from None
    try:
        return enumeration(int(value))
    except (ValueError, TypeError):
        raise ValueError(f"unknown {enumeration.__name__} {value!r}") from None
