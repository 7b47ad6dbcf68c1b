// Every operation that allocates, with each of its allocations failing in
// turn: the operation must give the stated outcome (none, or the code
// PELK_E_NO_MEMORY, never a half-built network or set), leave no block
// behind, and the same call must work again once memory is back. The last
// round of each loop is that call: it runs right after the failures, without
// one.
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/error_reporting.hpp"
#include "files/train_data_file.hpp"
#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

const std::string kNoMemoryLine = "PELK Error 11: Unable to allocate memory.\n";
// What the reporter writes when it cannot get the buffer for its message.
const std::string kNoTextLine = "Unable to allocate memory.\n";

// Runs run() with its k-th allocation failing, for k = 1, 2, ... until run()
// makes fewer than k allocations: it has then gone through without a failure.
// prepare() sets up each round without a failure; check(result, failed,
// errors) judges the round and releases what prepare() and run() made, after
// which no block of the library may be left. Returns the number of
// allocation points failed.
template <typename Run, typename Check, typename Prepare>
long fail_each_allocation(const char *operation, Run run, Check check, Prepare prepare) {
    for (long k = 1; k < 1000; ++k) {
        SCOPED_TRACE(std::string(operation) + ", allocation " + std::to_string(k));
        const long live = pelk::allocations_live();
        prepare();
        pelk::fail_allocation_after(k);
        decltype(run()) result{};
        const std::string errors = capture_stderr([&] { result = run(); });
        const bool failed = pelk::allocations_counted() >= k;
        pelk::fail_allocation_after(0);
        check(result, failed, errors);
        EXPECT_EQ(pelk::allocations_live(), live) << "blocks left behind";
        if (!failed) {
            std::printf("  %s: %ld allocation points failed\n", operation, k - 1);
            return k - 1;
        }
    }
    ADD_FAILURE() << operation << " never ran without a failure";
    return 0;
}

template <typename Run, typename Check>
long fail_each_allocation(const char *operation, Run run, Check check) {
    return fail_each_allocation(operation, run, check, [] {});
}

// The outcome of a creating or reading operation: none and one error line
// after a failure, a complete result without a line otherwise.
template <typename T, typename Release>
auto none_or_complete(Release release) {
    return [release](T *result, bool failed, const std::string &errors) {
        if (failed) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(errors, kNoMemoryLine);
        } else {
            EXPECT_NE(result, nullptr);
            EXPECT_EQ(errors, "");
        }
        release(result);
    };
}

const auto none_or_network = none_or_complete<pelk_network>([](pelk_network *net) { pelk_destroy(net); });
const auto none_or_data = none_or_complete<pelk_train_data>([](pelk_train_data *d) { pelk_destroy_train(d); });

std::string saved_network(const std::string &name, float connection_rate) {
    NetworkPtr net(pelk_create(connection_rate, 0.7f, 3, 2u, 3u, 1u));
    const std::string path = temp_path(name);
    pelk_save(net.get(), path.c_str());
    return path;
}

std::string data_file(const std::string &name, uint32_t pairs) {
    std::string text = std::to_string(pairs) + " 2 1\n";
    for (uint32_t i = 0; i < pairs; ++i) text += std::to_string(i % 10) + " 1\n" + std::to_string(i % 2) + "\n";
    const std::string path = temp_path(name);
    write_file(path, text);
    return path;
}

DataPtr read_data(const std::string &path) {
    DataPtr data(pelk_read_train_from_file(path.c_str()));
    EXPECT_NE(data, nullptr);
    return data;
}

}  // namespace

TEST(AllocationFailure, CreateFunctions) {
    const uint32_t sizes[] = {2, 3, 1};
    long points = 0;
    points += fail_each_allocation("pelk_create", [] { return pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u); },
                                   none_or_network);
    points += fail_each_allocation(
        "pelk_create_array (sparse)", [&] { return pelk_create_array(0.5f, 0.7f, 3, sizes); }, none_or_network);
    points += fail_each_allocation(
        "pelk_create_shortcut", [] { return pelk_create_shortcut(0.7f, 3, 2u, 3u, 1u); }, none_or_network);
    points += fail_each_allocation(
        "pelk_create_shortcut_array", [&] { return pelk_create_shortcut_array(0.7f, 3, sizes); }, none_or_network);
    // The temporary array of the variadic forms, then record, layers, neuron
    // block, outputs, weights and sources: one block each.
    EXPECT_EQ(points, 7 + 6 + 7 + 6);
}

TEST(AllocationFailure, LoadingANetwork) {
    long points = 0;
    for (float rate : {1.0f, 0.6f}) {
        const std::string path = saved_network(rate < 1 ? "sparse.net" : "full.net", rate);
        points += fail_each_allocation(
            "pelk_create_from_file", [&] { return pelk_create_from_file(path.c_str()); }, none_or_network);
    }
    // Record, layers, neurons, outputs, weights, sources.
    EXPECT_EQ(points, 2 * 6);

    // A file whose counts do not add up loads with PELK_E_CONNECTION_COUNT,
    // whose text is one allocation more; when that one fails the network
    // still loads, with the code and without a text.
    const std::string odd = temp_path("odd.net");
    write_file(odd, "PELK_FLO_1.1\n2 0.7 1 0 4 4 0.5 0.5\n3 2 \n1 0 0 \n3 0 \n(0 1) (1 2) (2 3) (0 4) \n");
    if (kFixed) write_file(odd, "PELK_FIX_1.1\n8\n2 0.7 1 0 4 4 128 128\n3 2 \n1 0 0 \n3 0 \n(0 1) (1 2) (2 3) (0 4) \n");
    fail_each_allocation(
        "pelk_create_from_file (counts that do not add up)", [&] { return pelk_create_from_file(odd.c_str()); },
        [](pelk_network *net, bool failed, const std::string &errors) {
            if (net == nullptr) {
                EXPECT_TRUE(failed);
                EXPECT_EQ(errors, kNoMemoryLine);
                return;
            }
            EXPECT_EQ(net->error.error_code, PELK_E_CONNECTION_COUNT);
            if (net->error.error_text == nullptr) {
                EXPECT_TRUE(failed);
                EXPECT_EQ(errors, kNoTextLine);
            } else {
                EXPECT_STREQ(net->error.error_text, "ERROR connections_so_far=3, total_connections=4\n");
            }
            pelk_destroy(net);
        });
}

TEST(AllocationFailure, ReadingTrainingData) {
    const std::string small = data_file("small.data", 4);
    EXPECT_EQ(fail_each_allocation(
                  "pelk_read_train_from_file", [&] { return pelk_read_train_from_file(small.c_str()); }, none_or_data),
              5);  // record, input block, output block, the two reference arrays

    // Enough values for the input block to grow while it is read.
    const std::string large = data_file("large.data", 40000);
    EXPECT_GT(fail_each_allocation(
                  "pelk_read_train_from_file (growing)", [&] { return pelk_read_train_from_file(large.c_str()); },
                  none_or_data),
              5);

    // A header of no pairs still has its record and two empty arrays.
    const std::string empty = temp_path("empty.data");
    write_file(empty, "0 2 1\n");
    EXPECT_EQ(fail_each_allocation(
                  "pelk_read_train_from_file (no pairs)", [&] { return pelk_read_train_from_file(empty.c_str()); },
                  none_or_data),
              3);
}

TEST(AllocationFailure, MergingAndDuplicating) {
    DataPtr a = read_data(data_file("a.data", 3));
    DataPtr b = read_data(data_file("b.data", 2));
    const auto check_merged = [&](pelk_train_data *merged, bool failed, const std::string &errors) {
        if (!failed) {
            ASSERT_NE(merged, nullptr);
            EXPECT_EQ(merged->num_data, 5u);
            EXPECT_EQ(merged->inputs[4][0], b->inputs[1][0]);
        }
        none_or_data(merged, failed, errors);
    };
    long points = fail_each_allocation(
        "pelk_merge_train_data", [&] { return pelk_merge_train_data(a.get(), b.get()); }, check_merged);
    points += fail_each_allocation("pelk_duplicate_train_data", [&] { return pelk_duplicate_train_data(a.get()); },
                                   none_or_data);
    EXPECT_EQ(points, 5 + 5);  // record, two blocks, two reference arrays
    // The sources are untouched by every failed copy.
    EXPECT_EQ(a->num_data, 3u);
    EXPECT_EQ(a->error.error_code, PELK_E_NONE);
}

TEST(AllocationFailure, DataFromMemory) {
    const pelk_value in[] = {1, 2, 3, 4, 5, 6};
    const pelk_value out[] = {7, 8, 9};
    long points = fail_each_allocation("pelk_create_train", [] { return pelk_create_train(3, 2, 1); }, none_or_data);
    points += fail_each_allocation(
        "pelk_create_train_from_array", [&] { return pelk_create_train_from_array(3, 2, in, 1, out); },
        [&](pelk_train_data *d, bool failed, const std::string &errors) {
            if (!failed) {
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->inputs[2][1], 6);
                EXPECT_EQ(d->outputs[2][0], 9);
            }
            none_or_data(d, failed, errors);
        });
    DataPtr source(pelk_create_train_from_array(3, 2, in, 1, out));
    ASSERT_NE(source, nullptr);
    points += fail_each_allocation(
        "pelk_subset_train_data", [&] { return pelk_subset_train_data(source.get(), 1, 2); },
        [&](pelk_train_data *d, bool failed, const std::string &errors) {
            if (!failed) {
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->inputs[0][0], 3);
                EXPECT_EQ(d->outputs[1][0], 9);
            }
            none_or_data(d, failed, errors);
        });
    EXPECT_EQ(points, 3 * 5);  // record, two blocks, two reference arrays
    EXPECT_EQ(source->error.error_code, PELK_E_NONE);
}

// Weights, topology, the last error (whose text is the thread's, not a
// counted block), seeds, the message stream and the version take no memory.
TEST(AllocationFailure, EmbeddingCallsAllocateNothing) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    const uint32_t count = pelk_get_total_connections(net.get());
    std::vector<pelk_value> w(count);
    std::vector<uint32_t> sources(count), targets(count), layers(3);
    const std::string long_name(1000, 'x');
    pelk::fail_allocation_after(1);
    EXPECT_EQ(pelk_get_num_layers(net.get()), 3u);
    pelk_get_layer_array(net.get(), layers.data());
    EXPECT_EQ(pelk_get_weights(net.get(), w.data(), count), 0);
    EXPECT_EQ(pelk_set_weights(net.get(), w.data(), count), 0);
    EXPECT_EQ(pelk_get_connections(net.get(), sources.data(), targets.data(), count), 0);
    EXPECT_EQ(pelk_set_weight(net.get(), sources[0], targets[0], w[0]), 0);
    capture_stderr([&] { pelk::report_error(nullptr, PELK_E_READ_CONFIG, long_name.c_str()); });
    EXPECT_EQ(std::string(pelk_get_last_errstr()).size(), long_name.size() + 47);
    pelk_reset_last_error();
    pelk_set_random_seed(3);
    pelk_use_system_random();
    pelk_set_message_stream(pelk_get_message_stream());
    EXPECT_NE(pelk_get_version(), nullptr);
    const long made = pelk::allocations_counted();
    pelk::fail_allocation_after(0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

TEST(AllocationFailure, ErrorReporting) {
    // The text buffer of a record's first error: without it the code is still
    // recorded, the record keeps no text, and standard error says why.
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 2u, 1u));
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    const long points = fail_each_allocation(
        "pelk::report_error",
        [&] {
            pelk::report_error(&net->error, PELK_E_OPEN_CONFIG_WRITE, "x.net");
            return 0;
        },
        [&](int, bool failed, const std::string &errors) {
            EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
            if (failed) {
                EXPECT_EQ(net->error.error_text, nullptr);
                EXPECT_EQ(errors, kNoTextLine);
                EXPECT_EQ(log.contents(), "");
            } else {
                EXPECT_STREQ(net->error.error_text, "Unable to open configuration file \"x.net\" for writing.\n");
                EXPECT_EQ(errors, "");
                EXPECT_NE(log.contents(), "");
            }
            pelk_reset_errstr(&net->error);
        });
    EXPECT_EQ(points, 1);

    // Without a record the buffer is only borrowed for the line.
    fail_each_allocation(
        "pelk::report_error (no record)",
        [] {
            pelk::report_error(nullptr, PELK_E_TRAIN_MISMATCH);
            return 0;
        },
        [](int, bool failed, const std::string &errors) {
            EXPECT_EQ(errors, failed ? kNoTextLine : "PELK Error 14: Training data must be of equivalent structure.");
        });
}

TEST(AllocationFailure, PrintingTheConnections) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    pelk_set_error_log(&net->error, nullptr);
    const long points = fail_each_allocation(
        "pelk_print_connections", [&] { return capture_stdout([&] { pelk_print_connections(net.get()); }); },
        [&](const std::string &printed, bool failed, const std::string &) {
            if (failed) {
                EXPECT_EQ(printed, "");
                EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY);
                pelk_reset_errno(&net->error);
                pelk_reset_errstr(&net->error);
            } else {
                EXPECT_NE(printed, "");
            }
        });
    EXPECT_EQ(points, 1);
}

TEST(AllocationFailure, RunningAndSavingAllocateNothing) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    const pelk_value input[2] = {0, 0};
    pelk::fail_allocation_after(1);
    pelk_run(net.get(), input);
    pelk_test(net.get(), input, input);
    pelk_save(net.get(), temp_path("net").c_str());
    capture_stdout([&] { pelk_print_parameters(net.get()); });
    const long made = pelk::allocations_counted();
    pelk::fail_allocation_after(0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

// A network too large for the pass's stack takes a scratch block; without
// it the pass goes the plain way, to the same outputs.
TEST(AllocationFailure, ScratchOfALargeNetworkChangesNoOutput) {
    NetworkPtr net = seeded_network({2100, 4, 1}, 9, 1.0f, kFixed ? 20 : 0.05);
    std::vector<pelk_value> input(2100);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<pelk_value>(i % 7) - 3;
    const pelk_value expected = pelk_run(net.get(), input.data())[0];
    fail_each_allocation(
        "pelk_run (large network)", [&] { return pelk_run(net.get(), input.data())[0]; },
        [&](pelk_value out, bool, const std::string &errors) {
            EXPECT_EQ(out, expected);
            EXPECT_EQ(errors, "");
            EXPECT_EQ(net->error.error_code, PELK_E_NONE);
        });
}

// Networks and data sets may be built in several threads at once: the
// counters of the hook are shared by all of them and must lose no count (a
// plain counter loses about one in ten here).
TEST(AllocationFailure, CountsStayExactAcrossThreads) {
    pelk::fail_allocation_after(0);
    const long live = pelk::allocations_live();
    constexpr int kThreads = 4;
    constexpr int kBlocks = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kBlocks; ++i) pelk::release(pelk::allocate(16));
            pelk_destroy(pelk_create(1.0f, 0.7f, 2, 2u, 1u));
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(pelk::allocations_counted(), kThreads * (kBlocks + 7L));
    EXPECT_EQ(pelk::allocations_live(), live);
}

#ifndef PELK_FIXED

namespace {

// A fresh network for each round, so that the first-use arrays are allocated
// again; it logs nowhere.
struct TrainingCase {
    NetworkPtr net;
    std::vector<pelk_value> before;
    void reset(pelk_training_algorithm algorithm) {
        net = seeded_network({2, 3, 1}, 5, 1.0f, 0.5);
        pelk_set_error_log(&net->error, nullptr);
        pelk_set_training_algorithm(net.get(), algorithm);
        before = weights_of(net.get());
    }
    // After a failure the network records PELK_E_NO_MEMORY and no weight has
    // moved; otherwise the weights moved. Then the network goes.
    void check(bool failed) {
        if (failed) {
            EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY);
            EXPECT_EQ(weights_of(net.get()), before);
        } else {
            EXPECT_EQ(net->error.error_code, PELK_E_NONE);
            EXPECT_NE(weights_of(net.get()), before);
        }
        net.reset();
    }
};

}  // namespace

TEST(AllocationFailure, FirstTrainingStep) {
    HandData data(2, 1, {{{0, 0}, {0}}, {{0, 1}, {1}}, {{1, 0}, {1}}, {{1, 1}, {0}}});
    TrainingCase c;

    const pelk_value input[2] = {1, 0};
    const pelk_value desired[1] = {1};
    long points = fail_each_allocation(
        "pelk_train",
        [&] {
            pelk_train(c.net.get(), input, desired);
            return 0;
        },
        [&](int, bool failed, const std::string &) { c.check(failed); },
        [&] { c.reset(PELK_TRAIN_INCREMENTAL); });

    // Error terms only; error terms and slopes; and the three arrays of
    // RPROP and Quickprop before the error terms.
    const struct {
        pelk_training_algorithm algorithm;
        long points;
    } epochs[] = {{PELK_TRAIN_INCREMENTAL, 1}, {PELK_TRAIN_BATCH, 2}, {PELK_TRAIN_RPROP, 4}, {PELK_TRAIN_QUICKPROP, 4}};
    for (const auto &epoch : epochs) {
        const long n = fail_each_allocation(
            "pelk_train_epoch",
            [&] {
                pelk_train_epoch(c.net.get(), data.get());
                return 0;
            },
            [&](int, bool failed, const std::string &) { c.check(failed); },
            [&] { c.reset(epoch.algorithm); });
        EXPECT_EQ(n, epoch.points) << "algorithm " << epoch.algorithm;
        points += n;
    }
    EXPECT_EQ(points, 1 + 1 + 2 + 4 + 4);
}

// An epoch over a network too large for the stack takes scratch blocks as
// well; a scratch block that fails leaves the epoch to the plain steps, which
// give the same weights. A training array that fails costs the epoch.
TEST(AllocationFailure, ScratchOfALargeEpochChangesNoWeight) {
    std::vector<std::vector<pelk_value>> inputs(4, std::vector<pelk_value>(300));
    for (size_t p = 0; p < inputs.size(); ++p)
        for (size_t i = 0; i < 300; ++i) inputs[p][i] = static_cast<double>((p * 31 + i * 7) % 11) / 10 - 0.5;
    std::vector<pelk_value *> input_ptrs, output_ptrs;
    std::vector<std::vector<pelk_value>> outputs = {{0}, {1}, {1}, {0}};
    for (auto &v : inputs) input_ptrs.push_back(v.data());
    for (auto &v : outputs) output_ptrs.push_back(v.data());
    pelk_train_data data{{PELK_E_NONE, nullptr, nullptr}, 4, 300, 1, input_ptrs.data(), output_ptrs.data()};

    for (pelk_training_algorithm algorithm : {PELK_TRAIN_BATCH, PELK_TRAIN_RPROP}) {
        NetworkPtr net;
        std::vector<pelk_value> before;
        const auto fresh = [&] {
            net = seeded_network({300, 8, 1}, 11, 1.0f, 0.05);
            pelk_set_error_log(&net->error, nullptr);
            pelk_set_training_algorithm(net.get(), algorithm);
            before = weights_of(net.get());
        };
        fresh();
        pelk_train_epoch(net.get(), &data);
        const std::vector<pelk_value> expected = weights_of(net.get());
        net.reset();
        fail_each_allocation(
            "pelk_train_epoch (large network)",
            [&] {
                pelk_train_epoch(net.get(), &data);
                return 0;
            },
            [&](int, bool, const std::string &) {
                if (net->error.error_code == PELK_E_NO_MEMORY)
                    EXPECT_EQ(weights_of(net.get()), before);
                else
                    EXPECT_EQ(weights_of(net.get()), expected);
                net.reset();
            },
            fresh);
    }
}

TEST(AllocationFailure, ProgressDriverRecordsTheFailure) {
    HandData data(2, 1, {{{0, 0}, {0}}, {{0, 1}, {1}}, {{1, 0}, {1}}, {{1, 1}, {0}}});
    TrainingCase c;
    uint32_t reports = 0;
    const long points = fail_each_allocation(
        "pelk_train_on_data_progress",
        [&] {
            reports = 0;
            pelk_train_on_data_progress(
                c.net.get(), data.get(), 3, 1, 0.0f,
                [](pelk_network *, const pelk_train_data *, uint32_t, float, void *user_data) {
                    ++*static_cast<uint32_t *>(user_data);
                    return 0;
                },
                &reports);
            return 0;
        },
        [&](int, bool failed, const std::string &) {
            // A training array that fails costs what it fed; the run still
            // reports every epoch.
            EXPECT_EQ(reports, 3u);
            EXPECT_EQ(c.net->error.error_code, failed ? PELK_E_NO_MEMORY : PELK_E_NONE);
            if (!failed) {
                EXPECT_NE(weights_of(c.net.get()), c.before);
            }
            c.net.reset();
        },
        [&] { c.reset(PELK_TRAIN_RPROP); });
    EXPECT_EQ(points, 4);
}

TEST(AllocationFailure, TrainingDriversEndAndRecordTheFailure) {
    const std::string path = data_file("xor.data", 4);
    TrainingCase c;
    fail_each_allocation(
        "pelk_train_on_file",
        [&] {
            pelk_train_on_file(c.net.get(), path.c_str(), 3, 0, 0.0f);
            return 0;
        },
        [&](int, bool failed, const std::string &) {
            // The data set's allocations come first: the reader's code is
            // recorded and nothing trains. A training array that fails costs
            // what it fed, and the run goes on to its last epoch.
            EXPECT_EQ(c.net->error.error_code, failed ? PELK_E_NO_MEMORY : PELK_E_NONE);
            if (!failed) {
                EXPECT_NE(weights_of(c.net.get()), c.before);
            }
            c.net.reset();
        },
        [&] { c.reset(PELK_TRAIN_RPROP); });
}

#endif
