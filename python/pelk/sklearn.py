"""scikit-learn estimators over pelk networks: PelkClassifier, PelkRegressor.

Input scaling is part of the estimator: fit records each feature's minimum
and maximum and maps the training range to [-1, 1] (a constant feature maps
to 0); predict applies the same map, so values beyond the training range go
beyond [-1, 1]. The pelk network itself (``network_``) therefore sees scaled
inputs; ``scale_inputs`` gives them for exporting it.

Classifier targets are one output per class (a single output for two
classes), 1 for the class and 0 otherwise, with a logistic output layer;
predict_proba normalises the outputs to sum to 1. Regressor targets are
standardised (mean 0, standard deviation 1 per target) for training and
predictions are mapped back; the output layer is linear.

Training runs one pelk epoch at a time (pelk_train_epoch) up to max_iter
epochs. It stops early when the training loss has not fallen by tol for
n_iter_no_change epochs, or, with early_stopping, when the loss on a held-out
validation_fraction of the training data has not fallen for n_iter_no_change
epochs; the network then goes back to its weights of the best validation
loss. random_state seeds pelk's generator (the calling thread's, which stays
seeded afterwards), so the same random_state gives the same network.
"""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import LabelBinarizer
from sklearn.utils import check_random_state, column_or_1d
from sklearn.utils.multiclass import check_classification_targets, type_of_target
from sklearn.utils.validation import check_is_fitted

from .data import TrainData
from .enums import Activation, Algorithm, coerce
from .network import Network, set_random_seed

# Activation names of the estimators: scikit-learn's own, with pelk's
# function and the steepness that gives exactly that curve (pelk's sigmoid
# is 1 / (1 + exp(-2 s x)), its symmetric sigmoid tanh(s x)); any pelk
# function name is taken as well, with steepness 0.5.
ACTIVATIONS = {
    "identity": (Activation.LINEAR, 1.0),
    "logistic": (Activation.SIGMOID, 0.5),
    "tanh": (Activation.SIGMOID_SYMMETRIC, 1.0),
}


def _activation(name, steepness):
    if name in ACTIVATIONS:
        function, default = ACTIVATIONS[name]
    else:
        function, default = coerce(Activation, name), 0.5
    return function, default if steepness is None else float(steepness)


class _PelkEstimator(BaseEstimator):
    def __init__(self, hidden_layer_sizes=(100,), activation="tanh", steepness=None, algorithm="rprop",
                 max_iter=200, learning_rate=0.7, tol=1e-5, n_iter_no_change=20, early_stopping=False,
                 validation_fraction=0.1, shuffle=True, init="random", connection_rate=1.0, shortcut=False,
                 rprop_delta_max=50.0, random_state=None):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.activation = activation
        self.steepness = steepness
        self.algorithm = algorithm
        self.max_iter = max_iter
        self.learning_rate = learning_rate
        self.tol = tol
        self.n_iter_no_change = n_iter_no_change
        self.early_stopping = early_stopping
        self.validation_fraction = validation_fraction
        self.shuffle = shuffle
        self.init = init
        self.connection_rate = connection_rate
        self.shortcut = shortcut
        self.rprop_delta_max = rprop_delta_max
        self.random_state = random_state

    # -- what the subclasses give --------------------------------------------

    _output = (Activation.LINEAR, 1.0)

    def _encode_targets(self, y, first):
        raise NotImplementedError

    # -- shared work ---------------------------------------------------------

    def _hidden_sizes(self):
        sizes = self.hidden_layer_sizes
        if sizes is None:
            return []
        if np.isscalar(sizes):
            sizes = [sizes]
        sizes = [int(n) for n in sizes]
        if any(n < 1 for n in sizes):
            raise ValueError(f"hidden_layer_sizes must be positive, got {self.hidden_layer_sizes}")
        return sizes

    def _check_parameters(self):
        if int(self.max_iter) < 1:
            raise ValueError(f"max_iter must be at least 1, got {self.max_iter}")
        if not 0.0 < float(self.validation_fraction) < 1.0:
            raise ValueError(f"validation_fraction must lie in (0, 1), got {self.validation_fraction}")
        if self.init not in ("data", "random"):
            raise ValueError(f"init must be 'data' or 'random', got {self.init!r}")
        if int(self.n_iter_no_change) < 1:
            raise ValueError(f"n_iter_no_change must be at least 1, got {self.n_iter_no_change}")
        return coerce(Algorithm, self.algorithm)

    def scale_inputs(self, X):
        """X in the units the network was trained in (see the module notes)."""
        check_is_fitted(self, "network_")
        return self._scale(self._validate_data(X, reset=False, dtype=np.float64))

    def _scale(self, X):
        return (X - self.x_min_) * self.x_factor_ - 1.0

    def _fit_scaler(self, X):
        low, high = X.min(axis=0), X.max(axis=0)
        span = high - low
        self.x_min_ = np.where(span > 0, low, low - 1.0)
        self.x_factor_ = np.where(span > 0, 2.0 / np.where(span > 0, span, 1.0), 1.0)

    def _new_network(self, n_outputs, data):
        algorithm = self._check_parameters()
        hidden, hidden_steepness = _activation(self.activation, self.steepness)
        output, output_steepness = self._output
        seed = check_random_state(self.random_state).randint(0, 2**31 - 1)
        set_random_seed(seed)
        net = Network([self.n_features_in_, *self._hidden_sizes(), n_outputs],
                      connection_rate=float(self.connection_rate), learning_rate=float(self.learning_rate),
                      shortcut=bool(self.shortcut))
        net.configure(training_algorithm=algorithm, activation_function_hidden=hidden,
                      activation_steepness_hidden=hidden_steepness, activation_function_output=output,
                      activation_steepness_output=output_steepness, rprop_delta_max=float(self.rprop_delta_max))
        if self.init == "data":
            net.init_weights(data)
        return net

    def _train(self, X, T, epochs, first, validate=True):
        """Trains self.network_ on scaled inputs X and encoded targets T."""
        if first and validate and self.early_stopping and len(X) >= 2:
            stratify = self._stratify_labels(T)
            X, X_valid, T, T_valid = train_test_split(X, T, test_size=float(self.validation_fraction),
                                                      random_state=check_random_state(self.random_state)
                                                      .randint(0, 2**31 - 1), stratify=stratify)
            valid = TrainData.from_arrays(X_valid, T_valid)
        else:
            valid = None
        data = TrainData.from_arrays(X, T)
        try:
            if first:
                self.network_ = self._new_network(T.shape[1], data)
                self.loss_curve_ = []
                self.validation_scores_ = [] if valid is not None else None
                self.n_iter_ = 0
                self.best_loss_ = np.inf
            net = self.network_
            best_weights, best = None, np.inf
            stall = 0
            for _ in range(epochs):
                if self.shuffle:
                    data.shuffle()
                loss = net.train_epoch(data)
                self.loss_curve_.append(loss)
                self.n_iter_ += 1
                if valid is not None:
                    watched = net.test_data(valid)
                    self.validation_scores_.append(watched)
                else:
                    watched = loss
                if not np.isfinite(watched):
                    break
                stall = 0 if watched < best - float(self.tol) else stall + 1
                if watched < best:
                    best = watched
                    if valid is not None:
                        best_weights = net.get_weights()
                if stall >= int(self.n_iter_no_change):
                    break
            if best_weights is not None:
                net.set_weights(best_weights)
            self.best_loss_ = min(self.best_loss_, best)
        finally:
            data.close()
            if valid is not None:
                valid.close()
        return self

    def _stratify_labels(self, T):
        return None

    def _outputs(self, X):
        check_is_fitted(self, "network_")
        return self.network_.run(self.scale_inputs(X))

    def _more_tags(self):
        return {"non_deterministic": False}


class PelkClassifier(ClassifierMixin, _PelkEstimator):
    """A classifier over a pelk network; see the module notes for scaling,
    targets and stopping. Parameters as MLPClassifier's where they exist:
    hidden_layer_sizes, activation ('tanh', 'logistic', 'identity' or a pelk
    function name), steepness (None: the curve the name says), algorithm
    ('rprop', 'quickprop', 'batch', 'incremental'), max_iter (epochs),
    learning_rate (incremental, batch, quickprop), tol, n_iter_no_change,
    early_stopping, validation_fraction, shuffle (pairs reshuffled every
    epoch), init ('random': uniform in [-0.1, 0.1], the default; 'data': pelk_init_weights,
    from the spread of the inputs),
    connection_rate (below 1: sparse), shortcut, rprop_delta_max, random_state.
    """

    _output = (Activation.SIGMOID, 0.5)

    def fit(self, X, y):
        X, y = self._validate_data(X, y, dtype=np.float64)
        check_classification_targets(y)
        self._fit_scaler(X)
        self._binarizer = LabelBinarizer()
        self._binarizer.fit(y)
        self.classes_ = self._binarizer.classes_
        if len(self.classes_) < 2:
            raise ValueError(f"PelkClassifier needs at least 2 classes in y, got 1 class ({self.classes_[0]!r})")
        T = self._binarizer.transform(y).astype(np.float64)
        return self._train(self._scale(X), T, int(self.max_iter), first=True)

    def partial_fit(self, X, y, classes=None):
        """One epoch on (X, y). The first call needs classes (all labels that
        will appear) and fixes the input scaling from its X."""
        first = not hasattr(self, "network_")
        X, y = self._validate_data(X, y, dtype=np.float64, reset=first)
        check_classification_targets(y)
        if first:
            if classes is None:
                raise ValueError("classes must be given to the first call of partial_fit")
            self._fit_scaler(X)
            self._binarizer = LabelBinarizer()
            self._binarizer.fit(np.asarray(classes))
            self.classes_ = self._binarizer.classes_
            if len(self.classes_) < 2:
                raise ValueError("PelkClassifier needs at least 2 classes")
        elif classes is not None and not np.array_equal(np.unique(classes), self.classes_):
            raise ValueError(f"classes {classes} differ from those of the first call {self.classes_}")
        unknown = np.setdiff1d(np.unique(y), self.classes_)
        if unknown.size:
            raise ValueError(f"y holds labels not in classes: {unknown}")
        T = self._binarizer.transform(y).astype(np.float64)
        X = self._scale(X)
        return self._train(X, T, 1, first=first, validate=False)

    def _stratify_labels(self, T):
        labels = T.argmax(axis=1) if T.shape[1] > 1 else T[:, 0]
        counts = np.bincount(labels.astype(int))
        n_valid = int(np.ceil(float(self.validation_fraction) * len(T)))
        if counts[counts > 0].min() < 2 or n_valid < (counts > 0).sum():
            return None
        return labels

    def predict_proba(self, X):
        """Outputs normalised to sum to 1 per row (clipped to [0, 1] first)."""
        out = np.clip(self._outputs(X), 0.0, 1.0)
        if out.shape[1] == 1:
            return np.hstack([1.0 - out, out])
        total = out.sum(axis=1, keepdims=True)
        uniform = np.full_like(out, 1.0 / out.shape[1])
        return np.where(total > 0, out / np.where(total > 0, total, 1.0), uniform)

    def predict(self, X):
        check_is_fitted(self, "network_")
        return self.classes_[np.argmax(self.predict_proba(X), axis=1)]


class PelkRegressor(RegressorMixin, _PelkEstimator):
    """A regressor over a pelk network with a linear output layer; one or more
    targets. Parameters as PelkClassifier."""

    _output = (Activation.LINEAR, 1.0)

    def _targets(self, y, first):
        y = np.asarray(y, dtype=np.float64)
        if first:
            self._y_1d = y.ndim == 1
        T = y.reshape(-1, 1) if y.ndim == 1 else y
        if first:
            self.y_mean_ = T.mean(axis=0)
            std = T.std(axis=0)
            self.y_std_ = np.where(std > 0, std, 1.0)
        return (T - self.y_mean_) / self.y_std_

    def fit(self, X, y):
        X, y = self._validate_data(X, y, dtype=np.float64, multi_output=True, y_numeric=True)
        self._fit_scaler(X)
        T = self._targets(y, first=True)
        return self._train(self._scale(X), T, int(self.max_iter), first=True)

    def partial_fit(self, X, y):
        """One epoch on (X, y); the first call fixes input and target scaling."""
        first = not hasattr(self, "network_")
        X, y = self._validate_data(X, y, dtype=np.float64, multi_output=True, y_numeric=True, reset=first)
        if first:
            self._fit_scaler(X)
        elif (np.ndim(y) == 1) != self._y_1d and not (np.ndim(y) == 2 and np.shape(y)[1] == 1):
            raise ValueError("y has another number of targets than in the first call")
        T = self._targets(y, first)
        if not first and T.shape[1] != self.y_mean_.shape[0]:
            raise ValueError(f"y has {T.shape[1]} targets, the first call had {self.y_mean_.shape[0]}")
        X = self._scale(X)
        return self._train(X, T, 1, first=first, validate=False)

    def predict(self, X):
        out = self._outputs(X) * self.y_std_ + self.y_mean_
        return out[:, 0] if self._y_1d else out

    def _more_tags(self):
        return {"multioutput": True}
