// Networks of separate threads share nothing: four threads that each create,
// train and run a network of their own, from their own seed, get exactly
// what one thread gets doing the same four jobs one after another. Run also
// under ThreadSanitizer (scripts/test.sh), which reports any shared state.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "pelk.h"

namespace {

struct Outcome {
    std::vector<pelk_value> weights;
    std::vector<pelk_value> outputs;
    float error = 0.0f;
    bool operator==(const Outcome &) const = default;
};

// One job: a 2-5-1 network from `seed`, trained on XOR with the job's own
// algorithm, then run on every input.
Outcome job(uint32_t seed) {
    Outcome outcome;
    const double in[] = {0, 0, 0, 1, 1, 0, 1, 1};
    const double out[] = {0, 1, 1, 0};
    pelk_set_random_seed(seed);
    pelk_train_data *data = pelk_create_train_from_array(4, 2, in, 1, out);
    pelk_network *net = pelk_create(seed % 2 == 0 ? 1.0f : 0.6f, 0.7f, 3, 2u, 5u, 1u);
    if (data == nullptr || net == nullptr) return outcome;
    pelk_set_training_algorithm(net, static_cast<pelk_training_algorithm>(seed % 4));
    for (int epoch = 0; epoch < 300; ++epoch) outcome.error = pelk_train_epoch(net, data);
    for (uint32_t i = 0; i < 4; ++i) outcome.outputs.push_back(pelk_run(net, data->inputs[i])[0]);
    outcome.weights.resize(pelk_get_total_connections(net));
    pelk_get_weights(net, outcome.weights.data(), static_cast<uint32_t>(outcome.weights.size()));
    pelk_destroy(net);
    pelk_destroy_train(data);
    return outcome;
}

}  // namespace

TEST(SeparateThreads, FourThreadsGetWhatOneThreadGets) {
    constexpr uint32_t kJobs = 4;
    std::vector<Outcome> alone;
    for (uint32_t j = 0; j < kJobs; ++j) alone.push_back(job(100 + j));
    std::vector<Outcome> together(kJobs);
    std::vector<std::thread> threads;
    for (uint32_t j = 0; j < kJobs; ++j) threads.emplace_back([&together, j] { together[j] = job(100 + j); });
    for (std::thread &t : threads) t.join();
    for (uint32_t j = 0; j < kJobs; ++j) {
        ASSERT_FALSE(alone[j].weights.empty()) << j;
        EXPECT_EQ(together[j], alone[j]) << "job " << j;
    }
    pelk_use_system_random();
}
