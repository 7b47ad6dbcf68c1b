// The road from floating training to fixed-point execution: a network trained
// here is saved with pelk_save_to_fixed, its test pairs with
// pelk_save_train_to_fixed, and the fixed-point library itself (loaded at run
// time, since both libraries export the same names) runs them. Its error and
// accuracy must stay close to the floating ones.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// The fixed-point library's view of the records: handles only, except the
// data set, whose layout is the same in both configurations with 32-bit
// integer values.
struct FixedData {
    // The order and widths of these fields must match the library's own record, because the test
    // reads them directly through the pointer that read_train returns.
    pelk_error_record error;
    uint32_t num_data, num_input, num_output;
    // One pointer per pair. The values are scaled integers, in which 2^decimal_point stands for
    // 1.0.
    int32_t **inputs;
    int32_t **outputs;
};

// Opens the library once and turns its exported names into typed pointers. ready() must hold
// before a pointer is called: after a failed open all are null, and after a missing name that one
// is.
class FixedLibrary {
  public:
    FixedLibrary() {
        // The checked fixed-point library sits in the build tree above the
        // tests' temporary folder.
        const std::string path = std::string(PELK_TEST_TMP_DIR) + "/../../libpelkfixedMTd.so";
        // RTLD_LOCAL keeps these names out of the global scope, where they would meet the floating
        // library's equal ones; dlsym on the handle still finds them. RTLD_NOW makes an unresolved
        // function fail here and not in the middle of the test.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            problem_ = dlerror();
            return;
        }
        bind(create_from_file, "pelk_create_from_file");
        bind(destroy, "pelk_destroy");
        bind(read_train, "pelk_read_train_from_file");
        bind(destroy_train, "pelk_destroy_train");
        bind(test, "pelk_test");
        bind(reset_mse, "pelk_reset_MSE");
        bind(get_mse, "pelk_get_MSE");
        bind(get_decimal_point, "pelk_get_decimal_point");
        bind(get_errno, "pelk_get_errno");
    }
    ~FixedLibrary() {
        // The function pointers dangle after this, so networks and data must be destroyed earlier.
        if (handle_ != nullptr) dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    FixedLibrary(const FixedLibrary &) = delete;
    FixedLibrary &operator=(const FixedLibrary &) = delete;

    bool ready() const { return handle_ != nullptr && problem_.empty(); }
    const std::string &problem() const { return problem_; }

    void *(*create_from_file)(const char *) = nullptr;
    void (*destroy)(void *) = nullptr;
    FixedData *(*read_train)(const char *) = nullptr;
    void (*destroy_train)(FixedData *) = nullptr;
    int32_t *(*test)(void *, const int32_t *, const int32_t *) = nullptr;
    void (*reset_mse)(void *) = nullptr;
    float (*get_mse)(void *) = nullptr;
    uint32_t (*get_decimal_point)(const void *) = nullptr;
    pelk_error_code (*get_errno)(const void *) = nullptr;

  private:
    // F is deduced from the member, so the cast takes its signature from the declaration above.
    // Nothing checks that signature against the library.
    template <typename F>
    void bind(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle_, name));
        // Problems are appended, so the skip message lists each missing name and not just the
        // first.
        if (f == nullptr) problem_ += std::string("no ") + name + "; ";
    }
    void *handle_ = nullptr;
    std::string problem_;
};

// Ties go to the lowest index, since only a strictly larger value replaces the best.
template <typename V>
uint32_t largest(const V *values, uint32_t n) {
    uint32_t best = 0;
    for (uint32_t j = 1; j < n; ++j)
        if (values[j] > values[best]) best = j;
    return best;
}

template <typename V>
bool classified_right(const V *out, const V *want, uint32_t n, V middle) {
    if (n == 1) return (out[0] >= middle) == (want[0] >= middle);
    return largest(out, n) == largest(want, n);
}

}  // namespace

TEST(FixedRoad, ConvertedNetworkErrsLikeTheFloatingOne) {
    FixedLibrary fixed;
    if (!fixed.ready()) GTEST_SKIP() << "the fixed-point library is not built: " << fixed.problem();

    struct Case {
        const char *set;
        uint32_t hidden, epochs;
    };
    for (const Case c : {Case{"iris", 8, 200}, Case{"breast_cancer", 10, 60}}) {
        SCOPED_TRACE(c.set);
        DataPtr train(pelk_read_train_from_file(data_path(std::string(c.set) + ".train").c_str()));
        DataPtr test(pelk_read_train_from_file(data_path(std::string(c.set) + ".test").c_str()));
        ASSERT_NE(train, nullptr);
        ASSERT_NE(test, nullptr);
        NetworkPtr net = seeded_network({train->num_input, c.hidden, train->num_output}, 3);
        ASSERT_NE(net, nullptr);
        pelk_train_on_data(net.get(), train.get(), c.epochs, 0, 0.0f);

        const float float_error = pelk_test_data(net.get(), test.get());
        uint32_t float_right = 0;
        for (uint32_t i = 0; i < test->num_data; ++i)
            float_right += classified_right(pelk_run(net.get(), test->inputs[i]), test->outputs[i],
                                            test->num_output, 0.5);

        const std::string net_path = temp_path(std::string(c.set) + "_fixed.net");
        const std::string data_file = temp_path(std::string(c.set) + "_fixed.data");
        // The conversion chooses the decimal point and returns it. The data is written afterwards
        // with that same value, or inputs and weights would be on different scales.
        const int32_t decimal_point = pelk_save_to_fixed(net.get(), net_path.c_str());
        // With 0 there would be no fractional bits, and half below would come out as 1 / 2 = 0.
        ASSERT_GT(decimal_point, 0);
        pelk_save_train_to_fixed(test.get(), data_file.c_str(), static_cast<uint32_t>(decimal_point));

        void *fixed_net = fixed.create_from_file(net_path.c_str());
        FixedData *fixed_data = fixed.read_train(data_file.c_str());
        ASSERT_NE(fixed_net, nullptr);
        ASSERT_NE(fixed_data, nullptr);
        EXPECT_EQ(fixed.get_decimal_point(fixed_net), static_cast<uint32_t>(decimal_point));
        ASSERT_EQ(fixed_data->num_data, test->num_data);

        // 0.5 on the fixed scale: a decimal point of 13 gives 8192 / 2 = 4096.
        const int32_t half = static_cast<int32_t>(1u << decimal_point) / 2;
        uint32_t fixed_right = 0;
        // The error read after the loop must cover these pairs alone.
        fixed.reset_mse(fixed_net);
        for (uint32_t i = 0; i < fixed_data->num_data; ++i) {
            const int32_t *out = fixed.test(fixed_net, fixed_data->inputs[i], fixed_data->outputs[i]);
            fixed_right += classified_right(out, fixed_data->outputs[i], fixed_data->num_output, half);
        }
        const float fixed_error = fixed.get_mse(fixed_net);
        EXPECT_EQ(fixed.get_errno(fixed_net), PELK_E_NONE);

        // Rounded weights and inputs and the stepwise sigmoid cost little.
        EXPECT_NEAR(fixed_error, float_error, 0.002 + 0.05 * float_error);
        // The counts are unsigned, so without the casts 28 - 29 would wrap to a huge number.
        EXPECT_LE(std::abs(static_cast<int>(fixed_right) - static_cast<int>(float_right)), 1);
        // Integer division rounds the bound down: 75 pairs need 675 / 10 = 67 right.
        EXPECT_GE(fixed_right, test->num_data * 9 / 10);

        // What this library allocated goes back through its own functions, while it is still
        // loaded.
        fixed.destroy(fixed_net);
        fixed.destroy_train(fixed_data);
    }
}
