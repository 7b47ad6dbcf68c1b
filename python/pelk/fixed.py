"""Converting a floating network to fixed point, with a check on data."""

import dataclasses
import os

import numpy as np

from .data import TrainData
from .enums import Activation
from .network import FixedNetwork, Network


@dataclasses.dataclass
class FixedConversion:
    """What convert_to_fixed made and measured.

    network: the FixedNetwork read back from path; decimal_point: the one
    pelk_save_to_fixed chose; agreement: the share of rows on which both
    networks decide alike (the same largest output, or for one output the
    same side of the middle of its activation's range); max_difference and
    mean_difference: between the floating outputs and the fixed outputs
    divided by the multiplier; rows: how many rows were compared.
    """

    network: FixedNetwork
    path: str
    decimal_point: int
    rows: int
    agreement: float
    max_difference: float
    mean_difference: float

    def __str__(self):
        return (f"fixed point, decimal point {self.decimal_point}: {self.agreement:.2%} of {self.rows} rows "
                f"decide alike; outputs differ by at most {self.max_difference:.3g} "
                f"(mean {self.mean_difference:.3g})")


def _middle(function):
    symmetric = {Activation.SIGMOID_SYMMETRIC, Activation.SIGMOID_SYMMETRIC_STEPWISE,
                 Activation.THRESHOLD_SYMMETRIC, Activation.LINEAR}
    return 0.0 if function in symmetric else 0.5


def decisions(outputs, output_function):
    """Class decisions from outputs: the largest output, or for a single
    output the side of the middle of the output function's range."""
    outputs = np.asarray(outputs)
    if outputs.shape[1] == 1:
        return (outputs[:, 0] >= _middle(output_function)).astype(int)
    return np.argmax(outputs, axis=1)


def convert_to_fixed(network, path, data=None):
    """Writes network in fixed-point form to path (pelk_save_to_fixed), reads it
    into the fixed-point library and, given data (a TrainData or an inputs
    array), runs both networks on it and reports how far they agree.
    Returns a FixedConversion."""
    if not isinstance(network, Network):
        raise TypeError("convert_to_fixed takes a floating pelk.Network")
    path = os.fspath(path)
    decimal_point = network.save_to_fixed(path)
    fixed = FixedNetwork.load(path)
    if data is None:
        return FixedConversion(fixed, path, decimal_point, 0, float("nan"), float("nan"), float("nan"))
    inputs = data.inputs if isinstance(data, TrainData) else np.asarray(data, dtype=np.float64)
    floating_outputs = network.run(inputs)
    fixed_outputs = fixed.run(inputs)
    difference = np.abs(floating_outputs - fixed_outputs)
    function = network.activation_function_output
    agree = decisions(floating_outputs, function) == decisions(fixed_outputs, function)
    return FixedConversion(fixed, path, decimal_point, len(inputs), float(agree.mean()),
                           float(difference.max()), float(difference.mean()))
