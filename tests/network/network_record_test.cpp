/*
 * Tests the separate steps that build a network record. A new record comes with its layers,
 * set_layer_count gives each its neuron count, build_neuron_storage makes the shared neuron block,
 * and build_connection_storage divides the weight and source arrays by each neuron's
 * connection_count. The order matters because each storage step reads counts filled in before it.
 * The storage steps report failure in net->error, so a partly built record still has to be
 * destroyed by its holder.
 */
#include <bit>

#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// A record with layers of the given neuron counts (bias included) and its
// neuron block.
pelk_network *record_with_layers(std::initializer_list<uint32_t> counts) {
    pelk_network *net = pelk::network::new_network_record(0.7f, static_cast<uint32_t>(counts.size()));
    uint32_t i = 0;
    for (uint32_t c : counts) {
        // Layer counts and the total must be in place before build_neuron_storage runs.
        pelk::network::set_layer_count(net->layer_begin + i++, c);
        net->total_neurons += c;
    }
    // The counts include the bias, so {3, 4, 2} means 2 inputs and 1 output.
    net->num_input = *counts.begin() - 1;
    net->num_output = *(counts.end() - 1) - 1;
    pelk::network::build_neuron_storage(net);
    return net;
}

}  // namespace

TEST(NetworkRecord, FewerThanTwoLayersGiveNoneSilently) {
    const std::string err = capture_stderr([] {
        EXPECT_EQ(pelk::network::new_network_record(0.7f, 0), nullptr);
        EXPECT_EQ(pelk::network::new_network_record(0.7f, 1), nullptr);
    });
    EXPECT_EQ(err, "");
}

TEST(NetworkRecord, DefaultsOfANewRecord) {
    NetworkPtr net(pelk::network::new_network_record(0.25f, 3));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->learning_rate, 0.25f);
    EXPECT_EQ(net->layer_end - net->layer_begin, 3);
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    EXPECT_EQ(net->error.error_log, stderr);
    EXPECT_EQ(net->shortcut_connections, 0u);
    EXPECT_EQ(net->activation_function_hidden, PELK_SIGMOID_STEPWISE);
    EXPECT_EQ(net->activation_function_output, PELK_SIGMOID_STEPWISE);
    EXPECT_EQ(net->training_algorithm, PELK_TRAIN_RPROP);
    EXPECT_EQ(net->train_error_function, PELK_ERRORFUNC_TANH);
    // Bit patterns pin the exact float for values that a decimal literal would only approximate.
    // Values exact in binary, such as 1.75 and 0.5, are compared directly.
    EXPECT_EQ(std::bit_cast<uint32_t>(net->quickprop_decay), 0xB8D1B717u);
    EXPECT_EQ(net->quickprop_mu, 1.75f);
    EXPECT_EQ(std::bit_cast<uint32_t>(net->rprop_increase_factor), 0x3F99999Au);
    EXPECT_EQ(net->rprop_decrease_factor, 0.5f);
    EXPECT_EQ(net->rprop_delta_min, 0.0f);
    EXPECT_EQ(net->rprop_delta_max, 50.0f);
    EXPECT_EQ(net->mse_count, 0u);
    EXPECT_EQ(net->mse_sum, 0.0f);
#ifdef PELK_FIXED
    // The multiplier is 2 to the power of decimal_point, 256 here, so a steepness of 128 is the
    // same 0.5 that the floating-point build expects.
    EXPECT_EQ(net->decimal_point, 8u);
    EXPECT_EQ(net->multiplier, 256u);
    EXPECT_EQ(net->activation_steepness_hidden, 128);
    EXPECT_EQ(net->activation_steepness_output, 128);
#else
    EXPECT_EQ(net->activation_steepness_hidden, 0.5);
    EXPECT_EQ(net->activation_steepness_output, 0.5);
#endif
}

TEST(NetworkRecord, StorageStepsLayOutLayersAndShares) {
    NetworkPtr net(record_with_layers({3, 4, 2}));
    ASSERT_EQ(net->error.error_code, PELK_E_NONE);
    EXPECT_EQ(pelk::layer_size(net->layer_begin), 3u);
    // The layers lie back to back in one block, so the end of one is the start of the next.
    EXPECT_EQ(net->layer_begin[1].neuron_begin, net->layer_begin[0].neuron_end);
    EXPECT_EQ(net->layer_begin[2].neuron_begin, net->layer_begin[1].neuron_end);
    EXPECT_EQ(pelk_get_total_neurons(net.get()), 8u);

    // Shares are cut from these counts, so they are set first: 3 * 3 + 4 = 13. The bias neurons
    // are left without connections.
    for (int i = 0; i < 3; ++i) net->layer_begin[1].neuron_begin[i].connection_count = 3;
    net->layer_begin[2].neuron_begin[0].connection_count = 4;
    net->total_connections = 13;
    pelk::network::build_connection_storage(net.get());
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);

    pelk_value *weights = pelk::network::first_weight(net.get());
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(net->layer_begin[1].neuron_begin[0].weights, weights);
    // Two hidden neurons with 3 connections each come before this one, hence offset 6. The output
    // follows all three, at 9, and its 4 connections end at 13.
    EXPECT_EQ(net->layer_begin[1].neuron_begin[2].weights, weights + 6);
    const pelk_neuron &out = net->layer_begin[2].neuron_begin[0];
    EXPECT_EQ(out.weights + out.connection_count, weights + 13);
    EXPECT_EQ(out.sources, pelk::network::first_source(net.get()) + 9);
    // Input neurons and bias neurons own no connections.
    for (const pelk_neuron *n = net->layer_begin[0].neuron_begin; n != net->layer_begin[0].neuron_end; ++n)
        EXPECT_EQ(n->weights, nullptr);
    EXPECT_EQ(net->layer_begin[1].neuron_end[-1].weights, nullptr);
}

TEST(NetworkRecord, CountsThatDoNotAddUpAreReportedAndNeverOverrun) {
    // Fewer counted than announced.
    {
        NetworkPtr net(record_with_layers({3, 2}));
        // Turns off the log so that the expected error does not clutter the output; the code and
        // text remain readable in the record.
        pelk_set_error_log(&net->error, nullptr);
        net->layer_begin[1].neuron_begin[0].connection_count = 3;
        net->total_connections = 5;
        pelk::network::build_connection_storage(net.get());
        EXPECT_EQ(net->error.error_code, PELK_E_CONNECTION_COUNT);
        EXPECT_STREQ(net->error.error_text, "ERROR connections_so_far=3, total_connections=5\n");
    }
    // More counted than the arrays hold: the share is cut to the arrays.
    {
        NetworkPtr net(record_with_layers({3, 3}));
        pelk_set_error_log(&net->error, nullptr);
        net->layer_begin[1].neuron_begin[0].connection_count = 3;
        net->layer_begin[1].neuron_begin[1].connection_count = 3;
        net->total_connections = 4;
        pelk::network::build_connection_storage(net.get());
        EXPECT_EQ(net->error.error_code, PELK_E_CONNECTION_COUNT);
        const pelk_neuron &second = net->layer_begin[1].neuron_begin[1];
        // The first neuron takes 3 of the 4 places, so only 1 of the 3 requested is left for the
        // second, and its share must end exactly at the end of the array.
        EXPECT_EQ(second.weights + second.connection_count, pelk::network::first_weight(net.get()) + 4);
    }
}

TEST(NetworkRecord, EveryFailedAllocationGivesNoMemoryAndReleasesCleanly) {
    // Record, layers, neuron block, outputs, weights, sources: fail each in turn.
    for (long k = 1; k <= 6; ++k) {
        pelk::fail_allocation_after(k);
        pelk_network *net = pelk::network::new_network_record(0.7f, 2);
        if (net == nullptr) {
            pelk::fail_allocation_after(0);
            // Only the record and its layers are allocated by new_network_record, so null is
            // acceptable for k = 1 and 2 alone. There is nothing to destroy in that case.
            EXPECT_LE(k, 2) << k;
            continue;
        }
        pelk_set_error_log(&net->error, nullptr);
        pelk::network::set_layer_count(net->layer_begin, 3);
        pelk::network::set_layer_count(net->layer_begin + 1, 2);
        net->total_neurons = 5;
        pelk::network::build_neuron_storage(net);
        // For k = 3 and 4 the neuron step has already failed and connections are not attempted.
        // For k = 5 and 6 it succeeds, and the failure falls on the weights or the sources.
        if (net->error.error_code != PELK_E_NO_MEMORY) {
            net->layer_begin[1].neuron_begin[0].connection_count = 3;
            net->total_connections = 3;
            pelk::network::build_connection_storage(net);
        }
        // Disarmed before the checks so that the failure cannot carry over into later work.
        pelk::fail_allocation_after(0);
        EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY) << k;
        pelk_destroy(net);  // LeakSanitizer checks that nothing stays behind
    }
}

TEST(NetworkRecord, DestroyNoneDoesNothing) { pelk_destroy(nullptr); }
