"""Finding, loading and declaring the two shared libraries.

Both configurations export the same ``pelk_*`` names with different value
types, so each is opened with RTLD_LOCAL: every symbol is looked up through
its own handle and neither shadows the other, which lets one process hold a
floating network and its fixed-point conversion side by side.
"""

import ctypes
import os
import threading
from pathlib import Path

# Where the libraries are looked for, first match wins: the directory named by
# PELK_LIBRARY_DIR (a CMake build directory, for working on the library), then
# the copies bundled into the package when it was installed.
LIBRARY_DIR_VARIABLE = "PELK_LIBRARY_DIR"
_BUNDLED_DIR = Path(__file__).resolve().parent / "_lib"
_NAMES = {"double": "libpelkdoubleMT.so", "fixed": "libpelkfixedMT.so"}


def library_directory():
    """The directory the shared libraries are loaded from."""
    override = os.environ.get(LIBRARY_DIR_VARIABLE)
    if override:
        return Path(override)
    return _BUNDLED_DIR


def _library_path(configuration):
    directory = library_directory()
    name = _NAMES[configuration]
    path = directory / name
    if not path.exists():
        raise ImportError(
            f"pelk: {name} not found in {directory}. Install the package with "
            f"'python3 -m pip install --no-build-isolation --no-index ./python' from the "
            f"repository (it builds and bundles the libraries), or set {LIBRARY_DIR_VARIABLE} "
            f"to a CMake build directory that holds {name}."
        )
    return path


class TrainDataRecord(ctypes.Structure):
    """Layout of pelk_train_data, in one configuration or the other."""


class NetworkHead(ctypes.Structure):
    """The leading fields of pelk_network, the same in both configurations;
    read for the two construction parameters that have no accessor."""

    _fields_ = [
        ("error_code", ctypes.c_uint32),
        ("error_log", ctypes.c_void_p),
        ("error_text", ctypes.c_char_p),
        ("learning_rate", ctypes.c_float),
        ("connection_rate", ctypes.c_float),
        ("shortcut_connections", ctypes.c_uint32),
    ]


def _train_data_record(value_type):
    pointer_to_rows = ctypes.POINTER(ctypes.POINTER(value_type))

    class Record(ctypes.Structure):
        _fields_ = [
            ("error_code", ctypes.c_uint32),
            ("error_log", ctypes.c_void_p),
            ("error_text", ctypes.c_char_p),
            ("num_data", ctypes.c_uint32),
            ("num_input", ctypes.c_uint32),
            ("num_output", ctypes.c_uint32),
            ("inputs", pointer_to_rows),
            ("outputs", pointer_to_rows),
        ]

    return Record


u32 = ctypes.c_uint32
i32 = ctypes.c_int32
f32 = ctypes.c_float
vp = ctypes.c_void_p
cp = ctypes.c_char_p

PROGRESS_FUNCTION = ctypes.CFUNCTYPE(i32, vp, vp, u32, f32, vp)


def _declarations(V, data):
    """(name, result type, argument types) of every function the package
    calls; V is the configuration's value type, data its data set pointer."""
    vptr = ctypes.POINTER(V)
    u32ptr = ctypes.POINTER(u32)
    common = [
        ("pelk_create_array", vp, [f32, f32, u32, u32ptr]),
        ("pelk_create_shortcut_array", vp, [f32, u32, u32ptr]),
        ("pelk_create_from_file", vp, [cp]),
        ("pelk_destroy", None, [vp]),
        ("pelk_get_num_input", u32, [vp]),
        ("pelk_get_num_output", u32, [vp]),
        ("pelk_get_total_neurons", u32, [vp]),
        ("pelk_get_total_connections", u32, [vp]),
        ("pelk_run", vptr, [vp, vptr]),
        ("pelk_randomize_weights", None, [vp, V, V]),
        ("pelk_init_weights", None, [vp, data]),
        ("pelk_test", vptr, [vp, vptr, vptr]),
        ("pelk_get_MSE", f32, [vp]),
        ("pelk_reset_MSE", None, [vp]),
        ("pelk_save", None, [vp, cp]),
        ("pelk_save_to_fixed", i32, [vp, cp]),
        ("pelk_read_train_from_file", data, [cp]),
        ("pelk_save_train", None, [data, cp]),
        ("pelk_save_train_to_fixed", None, [data, cp, u32]),
        ("pelk_destroy_train", None, [data]),
        ("pelk_shuffle_train_data", None, [data]),
        ("pelk_merge_train_data", data, [data, data]),
        ("pelk_duplicate_train_data", data, [data]),
        ("pelk_get_training_algorithm", u32, [vp]),
        ("pelk_set_training_algorithm", None, [vp, u32]),
        ("pelk_get_learning_rate", f32, [vp]),
        ("pelk_set_learning_rate", None, [vp, f32]),
        ("pelk_get_activation_function_hidden", u32, [vp]),
        ("pelk_set_activation_function_hidden", None, [vp, u32]),
        ("pelk_get_activation_function_output", u32, [vp]),
        ("pelk_set_activation_function_output", None, [vp, u32]),
        ("pelk_get_activation_steepness_hidden", V, [vp]),
        ("pelk_set_activation_steepness_hidden", None, [vp, V]),
        ("pelk_get_activation_steepness_output", V, [vp]),
        ("pelk_set_activation_steepness_output", None, [vp, V]),
        ("pelk_get_train_error_function", u32, [vp]),
        ("pelk_set_train_error_function", None, [vp, u32]),
        ("pelk_get_quickprop_decay", f32, [vp]),
        ("pelk_set_quickprop_decay", None, [vp, f32]),
        ("pelk_get_quickprop_mu", f32, [vp]),
        ("pelk_set_quickprop_mu", None, [vp, f32]),
        ("pelk_get_rprop_increase_factor", f32, [vp]),
        ("pelk_set_rprop_increase_factor", None, [vp, f32]),
        ("pelk_get_rprop_decrease_factor", f32, [vp]),
        ("pelk_set_rprop_decrease_factor", None, [vp, f32]),
        ("pelk_get_rprop_delta_min", f32, [vp]),
        ("pelk_set_rprop_delta_min", None, [vp, f32]),
        ("pelk_get_rprop_delta_max", f32, [vp]),
        ("pelk_set_rprop_delta_max", None, [vp, f32]),
        ("pelk_print_parameters", None, [vp]),
        ("pelk_print_connections", None, [vp]),
        ("pelk_reset_errno", None, [vp]),
        ("pelk_reset_errstr", None, [vp]),
        ("pelk_get_errno", u32, [vp]),
        ("pelk_set_error_log", None, [vp, vp]),
        ("pelk_get_version", cp, []),
        ("pelk_get_version_number", u32, []),
        ("pelk_get_last_errno", u32, []),
        ("pelk_get_last_errstr", cp, []),
        ("pelk_get_last_error_line", u32, []),
        ("pelk_reset_last_error", None, []),
        ("pelk_set_random_seed", None, [u32]),
        ("pelk_use_system_random", None, []),
        ("pelk_set_message_stream", None, [vp]),
        ("pelk_get_message_stream", vp, []),
        ("pelk_create_train", data, [u32, u32, u32]),
        ("pelk_create_train_from_array", data, [u32, u32, vptr, u32, vptr]),
        ("pelk_subset_train_data", data, [data, u32, u32]),
        ("pelk_get_num_layers", u32, [vp]),
        ("pelk_get_layer_array", None, [vp, u32ptr]),
        ("pelk_get_weights", i32, [vp, vptr, u32]),
        ("pelk_set_weights", i32, [vp, vptr, u32]),
        ("pelk_get_connections", i32, [vp, u32ptr, u32ptr, u32]),
        ("pelk_set_weight", i32, [vp, u32, u32, V]),
    ]
    floating = [
        ("pelk_train", None, [vp, vptr, vptr]),
        ("pelk_train_epoch", f32, [vp, data]),
        ("pelk_test_data", f32, [vp, data]),
        ("pelk_train_on_data", None, [vp, data, u32, u32, f32]),
        ("pelk_train_on_data_progress", None, [vp, data, u32, u32, f32, PROGRESS_FUNCTION, vp]),
    ]
    fixed = [
        ("pelk_get_decimal_point", u32, [vp]),
        ("pelk_get_multiplier", u32, [vp]),
    ]
    return common + (fixed if V is i32 else floating)


def _missing(path, name):
    def unavailable(*arguments):
        raise RuntimeError(f"pelk: {path} has no {name}; rebuild the library from this repository")

    return unavailable


class Library:
    """One configuration of the C library with its functions declared."""

    def __init__(self, configuration):
        self.configuration = configuration
        self.fixed = configuration == "fixed"
        self.value_type = ctypes.c_int32 if self.fixed else ctypes.c_double
        self.path = _library_path(configuration)
        self.handle = ctypes.CDLL(str(self.path), mode=os.RTLD_LOCAL | os.RTLD_NOW)
        self.TrainData = _train_data_record(self.value_type)
        self.data_pointer = ctypes.POINTER(self.TrainData)
        self.missing = []
        for name, result, arguments in _declarations(self.value_type, self.data_pointer):
            try:
                function = getattr(self.handle, name)
            except AttributeError:
                self.missing.append(name)
                setattr(self, name[len("pelk_"):], _missing(self.path, name))
                continue
            function.restype = result
            function.argtypes = arguments
            setattr(self, name[len("pelk_"):], function)
        # The library's report lines (progress, print_*) would go to the
        # process's standard output; the package hands the same facts back as
        # Python values instead.
        self.set_message_stream(None)


_lock = threading.Lock()
_loaded = {}


def library(configuration="double"):
    """The loaded library of a configuration ("double" or "fixed")."""
    with _lock:
        if configuration not in _loaded:
            _loaded[configuration] = Library(configuration)
        return _loaded[configuration]
