"""pelk's estimators against scikit-learn's MLP on real data sets: the bundled
ones (datasets/*.train, *.test) and scikit-learn's wine (classification) and
diabetes (regression), with the defaults of both and random_state=0. pelk
must be within 1 percentage point of MLP's accuracy, or within 10 % of its
mean square error, or better."""

import warnings

import numpy as np
import pytest
from sklearn.datasets import load_diabetes, load_wine
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics import mean_squared_error
from sklearn.model_selection import train_test_split
from sklearn.neural_network import MLPClassifier, MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import pelk
from pelk.sklearn import PelkClassifier, PelkRegressor


def bundled(datasets, name):
    parts = []
    for part in ("train", "test"):
        data = pelk.TrainData.load(datasets / f"{name}.{part}")
        y = data.outputs
        parts += [data.inputs, y.argmax(axis=1) if y.shape[1] > 1 else y[:, 0].astype(int)]
    return parts


def wine():
    X, y = load_wine(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0, stratify=y)
    return X_train, y_train, X_test, y_test


@pytest.mark.parametrize("name", ["iris", "breast_cancer", "digits", "wine"])
def test_classification_accuracy_within_one_point_of_mlp(datasets, name):
    X_train, y_train, X_test, y_test = wine() if name == "wine" else bundled(datasets, name)
    ours = PelkClassifier(random_state=0).fit(X_train, y_train).score(X_test, y_test)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        mlp = make_pipeline(StandardScaler(), MLPClassifier(random_state=0))
        theirs = mlp.fit(X_train, y_train).score(X_test, y_test)
    print(f"{name}: pelk {ours:.4f}, MLPClassifier {theirs:.4f}")
    assert ours >= theirs - 0.01


def test_regression_error_within_ten_percent_of_mlp():
    X, y = load_diabetes(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
    ours = mean_squared_error(y_test, PelkRegressor(random_state=0).fit(X_train, y_train).predict(X_test))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        mlp = make_pipeline(StandardScaler(), MLPRegressor(random_state=0, max_iter=1000))
        theirs = mean_squared_error(y_test, mlp.fit(X_train, y_train).predict(X_test))
    print(f"diabetes: pelk MSE {ours:.1f}, MLPRegressor MSE {theirs:.1f}")
    assert ours <= 1.1 * theirs
