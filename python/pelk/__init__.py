"""pelk for Python: multilayer feed-forward networks over the pelk C library.

    import pelk
    data = pelk.TrainData.load("datasets/iris.train")
    net = pelk.Network([4, 8, 3], seed=1)
    net.configure(training_algorithm="rprop", activation_function_hidden="sigmoid_symmetric")
    net.train_on_data(data, max_epochs=300, desired_error=0.001)
    print(net.run(data.inputs[:2]))
    report = pelk.convert_to_fixed(net, "iris_fixed.net", data)

The binding is ctypes over the two optimised shared libraries
(libpelkdoubleMT.so, libpelkfixedMT.so), bundled into the package when it is
installed. ctypes needs no compiler step and no Python headers for the
binding itself (only CMake builds the C library), and it can open both
configurations in one process: they export the same pelk_* names, and each is
opened with RTLD_LOCAL so that neither shadows the other. Every number goes
through the C library's own functions, so results are bit for bit those of
the C library (the tests compare with the pelk tool's exact output).

Errors the library reports become PelkError (code, message, line) through
the per-thread last-error interface; wrong shapes or dtypes are refused with
ValueError or TypeError before the library is called; a closed network or
data set raises ClosedError.

Set PELK_LIBRARY_DIR to a CMake build directory to use the libraries there
instead of the bundled ones.
"""

from ._library import library
from .data import TrainData
from .enums import Activation, Algorithm, ErrorCode, ErrorFunction
from .errors import ClosedError, PelkError, PelkWarning
from .fixed import FixedConversion, convert_to_fixed
from .network import FixedNetwork, Network, set_random_seed, use_system_random

__all__ = [
    "Activation", "Algorithm", "ClosedError", "ErrorCode", "ErrorFunction", "FixedConversion", "FixedNetwork",
    "Network", "PelkError", "PelkWarning", "TrainData", "convert_to_fixed", "library_version", "set_random_seed",
    "use_system_random",
]

__version__ = "0.2.0"


def library_version():
    """The version of the floating C library actually loaded."""
    return library("double").get_version().decode()
