#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

TEST(RandomSource, SeedOneGivesTheKnownSequence) {
    pelk::seed_random(1);
    EXPECT_EQ(pelk::random_next(), 41u);
    EXPECT_EQ(pelk::random_next(), 18467u);
    EXPECT_EQ(pelk::random_next(), 6334u);
}

TEST(RandomSource, EachThreadHasItsOwnState) {
    pelk::seed_random(12345);
    uint32_t first = 0;
    std::thread other([&first] { first = pelk::random_next(); });  // never seeded: starts from 1
    other.join();
    EXPECT_EQ(first, 41u);
    pelk::seed_random(12345);
    const uint32_t here = pelk::random_next();
    pelk::seed_random(12345);
    EXPECT_EQ(pelk::random_next(), here);
}

TEST(RandomSource, UniformDrawFollowsTheFormula) {
    pelk::seed_random(1);
    EXPECT_EQ(pelk::draw_uniform(-1.0, 3.0), 41.0 * 4.0 / 32768.0 + -1.0);
    EXPECT_EQ(pelk::draw_uniform(2.5, 2.5), 2.5);
}

TEST(RandomSource, ClockGivesMicrosecondsWithinASecond) {
    const pelk::ClockReading now = pelk::read_clock();
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LT(now.microseconds, 1000000);
    EXPECT_GT(now.seconds, 1700000000);
}

TEST(RandomSource, InitialWeightsAtTheEndsOfTheDrawRange) {
    pelk_network *net = pelk::network::new_network_record(0.7f, 2);
    ASSERT_NE(net, nullptr);
    // Find seeds whose next draw is 0 and 32767 by running the generator.
    uint32_t seed_for_zero = 0, seed_for_max = 0;
    bool have_zero = false, have_max = false;
    for (uint32_t s = 0; !(have_zero && have_max); ++s) {
        pelk::seed_random(s);
        const uint32_t r = pelk::random_next();
        if (r == 0 && !have_zero) seed_for_zero = s, have_zero = true;
        if (r == 32767 && !have_max) seed_for_max = s, have_max = true;
    }
    pelk::seed_random(seed_for_zero);
    const pelk_value low = pelk::initial_weight(net);
    pelk::seed_random(seed_for_max);
    const pelk_value high = pelk::initial_weight(net);
    if constexpr (kFixed) {
        EXPECT_EQ(low, -25);
        EXPECT_EQ(high, 24);
    } else {
        EXPECT_EQ(low, -0.1);
        EXPECT_EQ(high, 32767.0 * 0.2 / 32768.0 + -0.1);
    }
    pelk_destroy(net);
}

TEST(RandomSource, SeedingFromTheDeviceVariesBetweenCalls) {
    // Two seeds from /dev/urandom agree with probability 2^-32.
    pelk_use_system_random();
    pelk::init_random_source();
    const uint32_t a = pelk::random_next() << 15 | pelk::random_next();
    pelk::init_random_source();
    const uint32_t b = pelk::random_next() << 15 | pelk::random_next();
    EXPECT_NE(a, b);
}

// The sequence of a generator seeded with seed, draws long.
static std::vector<uint32_t> draws_after_seed(uint32_t seed, int draws) {
    pelk::seed_random(seed);
    std::vector<uint32_t> values;
    for (int i = 0; i < draws; ++i) values.push_back(pelk::random_next());
    return values;
}

TEST(RandomSource, KeptSeedTakesThePlaceOfEveryReseeding) {
    const std::vector<uint32_t> expected = draws_after_seed(77, 4);
    pelk_set_random_seed(77);
    std::vector<uint32_t> drawn;
    // Reseeding is skipped, every time, so the draws continue the seed's
    // sequence across it.
    for (int i = 0; i < 4; ++i) {
        pelk::init_random_source();
        drawn.push_back(pelk::random_next());
    }
    EXPECT_EQ(drawn, expected);

    // Another thread has a generator of its own and reseeds from the system.
    bool other_kept = true;
    std::thread([&] {
        pelk::seed_random(77);
        pelk::init_random_source();
        other_kept = pelk::random_next() == expected[0] && pelk::random_next() == expected[1];
    }).join();
    EXPECT_FALSE(other_kept);

    // Back to the system: seeded now and at every creation again.
    pelk_use_system_random();
    pelk::seed_random(77);
    pelk::init_random_source();
    const uint32_t a = pelk::random_next() << 15 | pelk::random_next();
    EXPECT_NE(a, expected[0] << 15 | expected[1]);
}

TEST(RandomSource, SameSeedGivesTheSameNetwork) {
    // The seed covers the creation's draws: sparse connections and weights.
    std::vector<pelk_value> weights[2];
    std::vector<uint32_t> sources[2];
    for (int round = 0; round < 2; ++round) {
        pelk_set_random_seed(2024);
        pelk_network *net = pelk_create(0.5f, 0.7f, 3, 6u, 5u, 2u);
        ASSERT_NE(net, nullptr);
        pelk_randomize_weights(net, 0, 1);
        const uint32_t count = pelk_get_total_connections(net);
        weights[round].resize(count);
        sources[round].resize(count);
        ASSERT_EQ(pelk_get_weights(net, weights[round].data(), count), 0);
        ASSERT_EQ(pelk_get_connections(net, sources[round].data(), nullptr, count), 0);
        pelk_destroy(net);
    }
    pelk_use_system_random();
    EXPECT_EQ(weights[0], weights[1]);
    EXPECT_EQ(sources[0], sources[1]);
}

TEST(RandomSource, DrawsBelowAFewThousandAreSingleDrawsAndLargerOnesReachEveryPart) {
    // Up to 32768 positions: the plain draw modulo n, one step of the
    // generator each, exactly as before.
    for (const uint32_t n : {1u, 2u, 7u, 1000u, 32767u, 32768u}) {
        pelk::seed_random(99);
        std::vector<uint32_t> plain;
        for (int i = 0; i < 50; ++i) plain.push_back(pelk::random_next() % n);
        pelk::seed_random(99);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(pelk::random_below(n), plain[static_cast<size_t>(i)]) << n;
    }
    // Beyond: every tenth of 100,000 and of 2^32 - 1 is reached about as
    // often as every other.
    for (const uint32_t n : {100000u, 4294967295u}) {
        pelk::seed_random(7);
        std::vector<int> tenths(10, 0);
        for (int i = 0; i < 20000; ++i) {
            const uint32_t r = pelk::random_below(n);
            ASSERT_LT(r, n);
            ++tenths[static_cast<size_t>(static_cast<uint64_t>(r) * 10 / n)];
        }
        for (int count : tenths) EXPECT_NEAR(count, 2000, 200) << n;
    }
}

TEST(RandomSource, RoundedIndicesKeepTheSingleDrawWhereItReachesTheLastIndex) {
    // While (n - 1) / 32768 is at most one half a single draw reaches every
    // index and stays as it was.
    for (const uint32_t n : {1u, 2u, 5u, 16385u}) {
        pelk::seed_random(3);
        std::vector<uint32_t> plain;
        for (int i = 0; i < 50; ++i)
            plain.push_back(static_cast<uint32_t>(pelk::draw_uniform(0.0, static_cast<double>(n - 1)) + 0.5));
        pelk::seed_random(3);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(pelk::random_index_rounded(n), plain[static_cast<size_t>(i)]) << n;
    }
    // Larger: the last index and the ones a single draw stepped over come.
    for (const uint32_t n : {20000u, 50000u}) {
        pelk::seed_random(5);
        std::vector<bool> seen(n, false);
        for (uint32_t i = 0; i < 40 * n; ++i) {
            const uint32_t r = pelk::random_index_rounded(n);
            ASSERT_LT(r, n);
            seen[r] = true;
        }
        EXPECT_TRUE(seen[n - 1]) << n;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << n;
    }
}
