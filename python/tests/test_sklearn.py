"""The estimators: scikit-learn's own estimator checks, and the behaviour
that the checks do not look at."""

import numpy as np
import pytest
from sklearn.datasets import make_classification, make_regression
from sklearn.utils.estimator_checks import parametrize_with_checks

from pelk.sklearn import PelkClassifier, PelkRegressor

# Every check of Debian's scikit-learn 1.2.1 passes; the two that need
# pandas skip themselves when it is not installed.
@parametrize_with_checks([PelkClassifier(random_state=0), PelkRegressor(random_state=0)])
def test_sklearn_estimator_checks(estimator, check):
    check(estimator)


def test_same_random_state_same_model_and_state_matters():
    X, y = make_classification(n_samples=120, n_features=5, random_state=1)
    a = PelkClassifier(hidden_layer_sizes=(8,), max_iter=30, random_state=4).fit(X, y)
    b = PelkClassifier(hidden_layer_sizes=(8,), max_iter=30, random_state=4).fit(X, y)
    c = PelkClassifier(hidden_layer_sizes=(8,), max_iter=30, random_state=5).fit(X, y)
    np.testing.assert_array_equal(a.network_.get_weights(), b.network_.get_weights())
    assert not np.array_equal(a.network_.get_weights(), c.network_.get_weights())


def test_inputs_are_scaled_inside_to_the_training_range():
    X, y = make_regression(n_samples=80, n_features=3, random_state=0)
    X = X * [1000.0, 0.001, 1.0] + [5e4, 0.0, -3.0]
    model = PelkRegressor(hidden_layer_sizes=(6,), max_iter=5, random_state=0).fit(X, y)
    scaled = model.scale_inputs(X)
    np.testing.assert_allclose(scaled.min(axis=0), -1.0)
    np.testing.assert_allclose(scaled.max(axis=0), 1.0)
    np.testing.assert_array_equal(model.predict(X), model.network_.run(scaled)[:, 0] * model.y_std_ +
                                  model.y_mean_)


def test_early_stopping_keeps_the_best_validation_weights():
    X, y = make_classification(n_samples=300, n_features=10, flip_y=0.3, random_state=0)
    model = PelkClassifier(hidden_layer_sizes=(40,), max_iter=300, early_stopping=True, n_iter_no_change=5,
                           random_state=0).fit(X, y)
    scores = model.validation_scores_
    assert len(scores) == model.n_iter_ < 300
    assert model.best_loss_ == min(scores)
    assert model.loss_curve_[-1] <= model.loss_curve_[0]


@pytest.mark.parametrize("algorithm", ["rprop", "quickprop", "batch", "incremental"])
def test_every_algorithm_and_partial_fit(algorithm):
    X, y = make_classification(n_samples=200, n_features=4, n_informative=3, n_redundant=0, n_classes=3,
                               random_state=2)
    model = PelkClassifier(hidden_layer_sizes=(10,), algorithm=algorithm, max_iter=100,
                           learning_rate=0.1 if algorithm == "incremental" else 0.7, random_state=0)
    assert model.fit(X, y).score(X, y) > 0.7  # chance is 1/3
    online = PelkClassifier(hidden_layer_sizes=(10,), algorithm=algorithm, random_state=0,
                            learning_rate=0.1 if algorithm == "incremental" else 0.7)
    online.partial_fit(X[:100], y[:100], classes=np.unique(y))
    for _ in range(60):
        online.partial_fit(X, y)
    assert online.n_iter_ == 61 and online.score(X, y) > 0.7  # chance is 1/3
    with pytest.raises(ValueError, match="labels not in classes"):
        online.partial_fit(X[:3], [0, 1, 7])


def test_probabilities_and_string_labels():
    X, y = make_classification(n_samples=150, n_features=4, random_state=3)
    labels = np.array(["no", "yes"])[y]
    model = PelkClassifier(hidden_layer_sizes=(6,), max_iter=60, random_state=0).fit(X, labels)
    assert model.network_.num_output == 1
    p = model.predict_proba(X)
    np.testing.assert_allclose(p.sum(axis=1), 1.0)
    np.testing.assert_array_equal(model.classes_[p.argmax(axis=1)], model.predict(X))
    assert set(model.predict(X)) <= {"no", "yes"}
