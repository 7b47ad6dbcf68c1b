// Slope sums, the training arrays and the plain batch update.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/allocation.hpp"
#include "training/backpropagation.hpp"
#include "training/batch_training.hpp"
#include "training/output_error.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// Two inputs and one output, to fit the 2-2-1 networks that train on it. The count of three
// matters as well: 0.7 / 3 has no exact binary form, so the size of a batch step shows whether it
// was rounded to a float.
HandData three_pairs() {
    return HandData(2, 1, {{{0.5, -0.5}, {1.0}}, {{-0.25, 0.75}, {0.0}}, {{1.0, 1.0}, {0.5}}});
}

// The order is fixed: the run leaves the outputs that the error is taken from, the output errors
// feed the terms of the earlier layers, and the slopes are built from those terms. No step changes
// a weight, so several calls in a row add up slopes that all belong to the same weights.
void accumulate_pair(pelk_network *net, const pelk_value *input, const pelk_value *desired) {
    pelk_run(net, input);
    pelk::training::compute_output_error(net, desired);
    pelk::training::propagate_error_terms(net);
    pelk::training::accumulate_slopes(net);
}

}  // namespace

TEST(Batch, OnePairWithCountOneIsOneIncrementalStep) {
    NetworkPtr incremental = seeded_network({2, 3, 2}, 21);
    NetworkPtr batch = seeded_network({2, 3, 2}, 21);
    ASSERT_NE(incremental, nullptr);
    ASSERT_NE(batch, nullptr);
    // Equal seeds must give equal weights, or the comparison after the step would say nothing
    // about the two ways of training.
    ASSERT_EQ(weights_of(incremental.get()), weights_of(batch.get()));
    const pelk_value input[2] = {0.5, -0.75};
    const pelk_value desired[2] = {1.0, 0.0};

    pelk_train(incremental.get(), input, desired);
    accumulate_pair(batch.get(), input, desired);
    // A count of 1 divides the learning rate by one, so the whole rate is applied, as in an
    // incremental step.
    pelk::training::apply_batch_update(batch.get(), 1);

    const std::vector<pelk_value> a = weights_of(incremental.get());
    const std::vector<pelk_value> b = weights_of(batch.get());
    // The two paths may multiply and add in a different order, so the last bits are allowed to
    // differ.
    for (uint32_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-15) << "connection " << k;
    // The update uses the slopes up. Any left over would be added to those of the next epoch and
    // applied a second time.
    for (uint32_t k = 0; k < batch->total_connections; ++k) EXPECT_EQ(batch->slopes[k], 0.0);
}

TEST(Batch, EpochStepsByLearningRateOverPairsAsAFloat) {
    // The slopes of the three pairs, summed on a twin network.
    NetworkPtr twin = seeded_network({2, 2, 1}, 22);
    NetworkPtr net = seeded_network({2, 2, 1}, 22);
    ASSERT_NE(twin, nullptr);
    ASSERT_NE(net, nullptr);
    HandData data = three_pairs();
    // Pairs go in by rising index. Floating sums depend on their order, and the exact comparisons
    // below hold only if the epoch adds in the same order.
    for (uint32_t i = 0; i < 3; ++i) accumulate_pair(twin.get(), data.get()->inputs[i], data.get()->outputs[i]);
    const std::vector<pelk_value> slopes(twin->slopes, twin->slopes + twin->total_connections);

    pelk_set_training_algorithm(net.get(), PELK_TRAIN_BATCH);
    const std::vector<pelk_value> before = weights_of(net.get());
    const float error = pelk_train_epoch(net.get(), data.get());
    // The twin never updates its weights, so equal errors show that the epoch measured all three
    // pairs on its starting weights and stepped only afterwards.
    EXPECT_EQ(error, pelk_get_MSE(twin.get()));

    // 0.7 / 3 rounded to a float, then widened.
    const double epsilon = static_cast<double>(static_cast<float>(static_cast<double>(0.7f) / 3.0));
    // Guards the test itself: if rounding to a float changed nothing, the exact check below could
    // not tell a float step from a double one.
    ASSERT_NE(epsilon, static_cast<double>(0.7f) / 3.0);
    const std::vector<pelk_value> after = weights_of(net.get());
    for (uint32_t k = 0; k < after.size(); ++k) {
        // Compared without a tolerance, since one rounding more or less would show. The step is
        // added, not subtracted: a slope of 0.5 raises its weight by about 0.1167.
        EXPECT_EQ(after[k], before[k] + epsilon * slopes[k]) << "connection " << k;
        EXPECT_EQ(net->slopes[k], 0.0);
    }
    // Batch training has no use for the adaptive arrays.
    EXPECT_EQ(net->previous_steps, nullptr);
    EXPECT_EQ(net->previous_slopes, nullptr);
}

TEST(Batch, PreparedArraysDependOnTheAlgorithm) {
    for (pelk_training_algorithm algorithm :
         {PELK_TRAIN_INCREMENTAL, PELK_TRAIN_BATCH, PELK_TRAIN_RPROP, PELK_TRAIN_QUICKPROP}) {
        NetworkPtr net = seeded_network({2, 2, 1}, 23);
        ASSERT_NE(net, nullptr);
        pelk_set_training_algorithm(net.get(), algorithm);
        pelk::training::prepare_training_arrays(net.get());
        // All three arrays are there for every algorithm in the list, even those that an epoch
        // trains without the last two. What depends on the algorithm is the starting value checked
        // further down.
        ASSERT_NE(net->slopes, nullptr);
        ASSERT_NE(net->previous_steps, nullptr);
        ASSERT_NE(net->previous_slopes, nullptr);
        // Stale state is reset in the same arrays.
        pelk_value *arrays[3] = {net->slopes, net->previous_steps, net->previous_slopes};
        // 3.0 is neither of the expected starting values, so an element that the second call skips
        // is found.
        for (pelk_value *a : arrays)
            for (uint32_t k = 0; k < net->total_connections; ++k) a[k] = 3.0;
        pelk::training::prepare_training_arrays(net.get());
        // The same address means that the array was cleared in place, not allocated anew.
        EXPECT_EQ(net->slopes, arrays[0]);
        // Of the four algorithms, RPROP alone starts its previous slopes above zero.
        const double slope = algorithm == PELK_TRAIN_RPROP ? 0.0125 : 0.0;
        for (uint32_t k = 0; k < net->total_connections; ++k) {
            EXPECT_EQ(net->slopes[k], 0.0);
            EXPECT_EQ(net->previous_steps[k], 0.0);
            EXPECT_EQ(net->previous_slopes[k], slope) << "algorithm " << algorithm;
        }
    }
}

TEST(Batch, PreparationStopsAtTheFirstArrayItCannotGet) {
    // Each round makes a later allocation fail: the first is the slopes, the second the previous
    // steps, the third the previous slopes.
    for (long failing = 1; failing <= 3; ++failing) {
        NetworkPtr net = seeded_network({2, 2, 1}, 24);
        ASSERT_NE(net, nullptr);
        LogFile log;
        pelk_set_error_log(&net->error, log.get());
        // Set only after the network and its log exist, so that the count covers the allocations
        // of the preparation alone.
        pelk::fail_allocation_after(failing);
        pelk::training::prepare_training_arrays(net.get());
        // 0 switches the failures off again. The setting is global and would otherwise reach into
        // later allocations and tests.
        pelk::fail_allocation_after(0);
        EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY);
        EXPECT_EQ(log.contents(), "PELK Error 11: Unable to allocate memory.\n");
        // With failing at 2, for example, the slopes are kept while both other arrays stay null.
        EXPECT_EQ(net->slopes != nullptr, failing > 1);
        EXPECT_EQ(net->previous_steps != nullptr, failing > 2);
        EXPECT_EQ(net->previous_slopes, nullptr);
    }
}

TEST(Batch, EpochsWithoutTheirArraysStopAndChangeNoWeight) {
    struct Case {
        pelk_training_algorithm algorithm;
        long failing;  // allocation that fails, counted from the epoch's start
    };
    // Incremental and batch: the error terms (first) or the slopes (second);
    // RPROP and Quickprop: each of the three prepared arrays.
    const Case cases[] = {{PELK_TRAIN_INCREMENTAL, 1}, {PELK_TRAIN_BATCH, 1}, {PELK_TRAIN_BATCH, 2},
                          {PELK_TRAIN_RPROP, 1},       {PELK_TRAIN_RPROP, 3}, {PELK_TRAIN_QUICKPROP, 2}};
    for (const Case &c : cases) {
        NetworkPtr net = seeded_network({2, 2, 1}, 25);
        ASSERT_NE(net, nullptr);
        LogFile log;
        pelk_set_error_log(&net->error, log.get());
        pelk_set_training_algorithm(net.get(), c.algorithm);
        HandData data = three_pairs();
        const std::vector<pelk_value> before = weights_of(net.get());
        // The last step before the epoch, as building the network or the data would use up the
        // count.
        pelk::fail_allocation_after(c.failing);
        pelk_train_epoch(net.get(), data.get());
        pelk::fail_allocation_after(0);
        EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY) << "algorithm " << c.algorithm << " at " << c.failing;
        EXPECT_EQ(log.contents(), "PELK Error 11: Unable to allocate memory.\n");
        // Compared bit for bit: an epoch that lacks an array must give up before its first update,
        // not halfway through the pairs.
        EXPECT_EQ(weights_of(net.get()), before) << "algorithm " << c.algorithm << " at " << c.failing;

        // Once memory is there again, the next epoch trains.
        pelk_train_epoch(net.get(), data.get());
        // In the case of batch at 2, the failed epoch got its error terms but no slopes, so this
        // one starts from a half-equipped network.
        EXPECT_NE(weights_of(net.get()), before);
    }
}

TEST(Batch, EpochWithoutPairsChangesNoWeight) {
    for (pelk_training_algorithm algorithm :
         {PELK_TRAIN_INCREMENTAL, PELK_TRAIN_BATCH, PELK_TRAIN_RPROP, PELK_TRAIN_QUICKPROP}) {
        NetworkPtr net = seeded_network({2, 2, 1}, 26);
        ASSERT_NE(net, nullptr);
        pelk_set_training_algorithm(net.get(), algorithm);
        // Quickprop's decay would move the weights if its update ran.
        HandData empty(2, 1, {});
        const std::vector<pelk_value> before = weights_of(net.get());
        EXPECT_EQ(pelk_train_epoch(net.get(), empty.get()), 0.0f);
        // A second epoch, because the first may have left arrays and state behind that this one
        // then meets.
        EXPECT_EQ(pelk_train_epoch(net.get(), empty.get()), 0.0f);
        EXPECT_EQ(weights_of(net.get()), before) << "algorithm " << algorithm;
        // An empty set counts as valid input: the error is 0 and nothing is recorded on the
        // network.
        EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    }
}
