"""The package's numbers are the C library's, bit for bit: checked against
the pelk tools' output on the same network files."""

import subprocess

import numpy as np
import pytest

import pelk


def tool_outputs(tool, *arguments):
    lines = subprocess.run([str(tool), "run", *map(str, arguments)], check=True, capture_output=True,
                           text=True).stdout.split("\n")
    return [line.split() for line in lines if line.strip()]


@pytest.mark.parametrize("kind", [{}, {"connection_rate": 0.4}, {"shortcut": True}])
def test_floating_runs_match_pelk_run_exact(tmp_path, datasets, pelk_tool, kind):
    data = pelk.TrainData.load(datasets / "digits.test").subset(0, 200)
    train = pelk.TrainData.load(datasets / "digits.train").subset(0, 300)
    net = pelk.Network([64, 12, 10], seed=7, **kind)
    net.configure(activation_function_hidden="sigmoid_symmetric", activation_function_output="sigmoid")
    net.train_on_data(train, max_epochs=15)
    net.save(tmp_path / "n.net")
    data.save(tmp_path / "d.data")
    expected = np.array([[float.fromhex(v) for v in row]
                         for row in tool_outputs(pelk_tool, "--exact", tmp_path / "n.net", tmp_path / "d.data")])
    # The data file round trip is exact only to its six decimals, so both
    # sides run the values as read back from the file.
    ours = net.run(pelk.TrainData.load(tmp_path / "d.data").inputs)
    assert ours.tobytes() == expected.tobytes()


def test_tool_trained_network_and_conversion_match(tmp_path, datasets, pelk_tool, pelk_fixed_tool):
    subprocess.run([str(pelk_tool), "train", str(datasets / "iris.train"), "-o", str(tmp_path / "tool.net"),
                    "--layers", "4,6,3", "-e", "40", "-q", "--seed", "3"], check=True)
    subprocess.run([str(pelk_tool), "convert", str(tmp_path / "tool.net"), "-o", str(tmp_path / "tool_fixed.net"),
                    "--data", str(datasets / "iris.test"), "-O", str(tmp_path / "tool_fixed.data")],
                   check=True, capture_output=True)
    net = pelk.Network.load(tmp_path / "tool.net")
    data = pelk.TrainData.load(datasets / "iris.test")
    # The package's conversion writes the same bytes as the tool's.
    report = pelk.convert_to_fixed(net, tmp_path / "ours_fixed.net", data)
    data.save_to_fixed(tmp_path / "ours_fixed.data", report.decimal_point)
    assert (tmp_path / "ours_fixed.net").read_bytes() == (tmp_path / "tool_fixed.net").read_bytes()
    assert (tmp_path / "ours_fixed.data").read_bytes() == (tmp_path / "tool_fixed.data").read_bytes()
    # Raw inputs computed in NumPy equal the file's, and the fixed-point run
    # equals pelk-fixed's.
    fixed_data = pelk.TrainData.load(tmp_path / "tool_fixed.data", configuration="fixed")
    np.testing.assert_array_equal(report.network.to_raw(data.inputs), fixed_data.inputs)
    expected = np.array(tool_outputs(pelk_fixed_tool, tmp_path / "tool_fixed.net", tmp_path / "tool_fixed.data"),
                        dtype=np.int32)
    np.testing.assert_array_equal(report.network.run_raw(fixed_data.inputs), expected)
    assert report.rows == 38 and report.agreement > 0.9


def test_both_configurations_live_side_by_side(tmp_path, datasets):
    net = pelk.Network([4, 5, 3], seed=1)
    report = pelk.convert_to_fixed(net, tmp_path / "f.net", pelk.TrainData.load(datasets / "iris.test"))
    assert pelk.library("double").path != pelk.library("fixed").path
    assert report.network.info()["decimal_point"] == report.decimal_point
    # The floating network still runs in double after the fixed library
    # was loaded; the fixed one in integers.
    assert net.run([0.5, 0.5, 0.5, 0.5]).dtype == np.float64
    assert report.network.run_raw([100, 0, 0, 0]).dtype == np.int32
