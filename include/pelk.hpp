/*
 * pelk.hpp: a small header-only C++ layer over pelk.h (C++20).
 *
 * Two owning handles, pelk::network and pelk::train_data, release what they
 * hold when they go out of scope; inputs and outputs are passed as spans.
 * Nothing here throws: a creation or load that fails gives an empty handle
 * (test it with `if (!net)`), an operation that fails returns false, an empty
 * span or -1, and the library's error record stays readable through
 * error_code() and take_error_text(). The C record is always at hand through
 * get() for the parts of pelk.h this layer does not wrap.
 *
 * The numeric configuration is the one of pelk.h: link pelk::doubleMT (or a
 * pkg-config file) for double values, pelk::fixedMT for raw fixed-point
 * integers; the training members exist in the floating configuration only.
 */
#ifndef PELK_HPP
#define PELK_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "pelk.h"

namespace pelk {

using value = pelk_value;

// A text handed out by the library (malloc'd), released with free().
struct free_deleter {
    void operator()(char *text) const noexcept { std::free(text); }
};
using owned_text = std::unique_ptr<char, free_deleter>;

class train_data;

class network {
  public:
    network() noexcept = default;
    // Takes ownership of a network made through the C interface.
    explicit network(pelk_network *net) noexcept : net_(net) {}
    network(network &&other) noexcept : net_(std::exchange(other.net_, nullptr)) {}
    network &operator=(network &&other) noexcept {
        if (this != &other) reset(std::exchange(other.net_, nullptr));
        return *this;
    }
    network(const network &) = delete;
    network &operator=(const network &) = delete;
    ~network() { pelk_destroy(net_); }

    // Layer sizes from the input layer to the output layer, bias neurons not
    // counted. A connection rate below 1 gives a sparse network.
    static network create(std::span<const uint32_t> layers, float connection_rate = 1.0f,
                          float learning_rate = 0.7f) noexcept {
        if (layers.size() > UINT32_MAX) return network();
        return network(pelk_create_array(connection_rate, learning_rate, static_cast<uint32_t>(layers.size()),
                                         layers.data()));
    }
    static network create(std::initializer_list<uint32_t> layers, float connection_rate = 1.0f,
                          float learning_rate = 0.7f) noexcept {
        return create(std::span<const uint32_t>(layers.begin(), layers.size()), connection_rate, learning_rate);
    }
    // Every layer also connected to every earlier layer.
    static network create_shortcut(std::span<const uint32_t> layers, float learning_rate = 0.7f) noexcept {
        if (layers.size() > UINT32_MAX) return network();
        return network(
            pelk_create_shortcut_array(learning_rate, static_cast<uint32_t>(layers.size()), layers.data()));
    }
    static network create_shortcut(std::initializer_list<uint32_t> layers, float learning_rate = 0.7f) noexcept {
        return create_shortcut(std::span<const uint32_t>(layers.begin(), layers.size()), learning_rate);
    }
    // Reads a network configuration file of this configuration's form.
    static network load(const char *configuration_file) noexcept {
        return network(pelk_create_from_file(configuration_file));
    }

    explicit operator bool() const noexcept { return net_ != nullptr; }
    pelk_network *get() const noexcept { return net_; }
    pelk_network *release() noexcept { return std::exchange(net_, nullptr); }
    void reset(pelk_network *net = nullptr) noexcept { pelk_destroy(std::exchange(net_, net)); }

    uint32_t num_input() const noexcept { return pelk_get_num_input(net_); }
    uint32_t num_output() const noexcept { return pelk_get_num_output(net_); }
    uint32_t total_neurons() const noexcept { return pelk_get_total_neurons(net_); }
    uint32_t total_connections() const noexcept { return pelk_get_total_connections(net_); }

    // The outputs of one forward pass; they belong to the network and are
    // overwritten by the next run, test or training step. Empty when the input
    // does not hold num_input() values.
    std::span<const value> run(std::span<const value> input) noexcept {
        if (input.size() != num_input()) return {};
        return {pelk_run(net_, input.data()), num_output()};
    }
    // As run, and adds the squared differences to desired to the mean square
    // error. Empty (nothing measured) when a size does not match.
    std::span<const value> test(std::span<const value> input, std::span<const value> desired) noexcept {
        if (input.size() != num_input() || desired.size() != num_output()) return {};
        return {pelk_test(net_, input.data(), desired.data()), num_output()};
    }
    float mse() noexcept { return pelk_get_MSE(net_); }
    void reset_mse() noexcept { pelk_reset_MSE(net_); }

    void randomize_weights(value min_weight, value max_weight) noexcept {
        pelk_randomize_weights(net_, min_weight, max_weight);
    }
    inline void init_weights(const train_data &data) noexcept;

    // Saving clears the error code first, so that the result tells about this
    // save alone.
    bool save(const char *configuration_file) noexcept {
        pelk_reset_errno(&net_->error);
        pelk_save(net_, configuration_file);
        return pelk_get_errno(&net_->error) == PELK_E_NONE;
    }
    // The decimal point written (floating configuration) or 0 (fixed point);
    // -1 when the file cannot be written.
    int32_t save_to_fixed(const char *configuration_file) noexcept {
        return pelk_save_to_fixed(net_, configuration_file);
    }

#ifndef PELK_FIXED
    void train(std::span<const value> input, std::span<const value> desired) noexcept {
        if (input.size() == num_input() && desired.size() == num_output())
            pelk_train(net_, input.data(), desired.data());
    }
    inline float train_epoch(const train_data &data) noexcept;
    inline float test_data(const train_data &data) noexcept;
    inline void train_on_data(const train_data &data, uint32_t max_epochs, uint32_t epochs_between_reports,
                              float desired_error, pelk_report_callback callback = nullptr) noexcept;
#endif

    pelk_training_algorithm training_algorithm() const noexcept { return pelk_get_training_algorithm(net_); }
    void set_training_algorithm(pelk_training_algorithm algorithm) noexcept {
        pelk_set_training_algorithm(net_, algorithm);
    }
    float learning_rate() const noexcept { return pelk_get_learning_rate(net_); }
    void set_learning_rate(float rate) noexcept { pelk_set_learning_rate(net_, rate); }
    void set_activation_function_hidden(pelk_activation_function function) noexcept {
        pelk_set_activation_function_hidden(net_, function);
    }
    void set_activation_function_output(pelk_activation_function function) noexcept {
        pelk_set_activation_function_output(net_, function);
    }
    void set_activation_steepness_hidden(value steepness) noexcept {
        pelk_set_activation_steepness_hidden(net_, steepness);
    }
    void set_activation_steepness_output(value steepness) noexcept {
        pelk_set_activation_steepness_output(net_, steepness);
    }
#ifdef PELK_FIXED
    uint32_t decimal_point() const noexcept { return pelk_get_decimal_point(net_); }
    uint32_t multiplier() const noexcept { return pelk_get_multiplier(net_); }
#endif

    pelk_error_code error_code() const noexcept { return pelk_get_errno(&net_->error); }
    // The last error's message (or null) and a cleared error record.
    owned_text take_error_text() noexcept { return owned_text(pelk_get_errstr(&net_->error)); }
    void set_error_log(FILE *log) noexcept { pelk_set_error_log(&net_->error, log); }

  private:
    pelk_network *net_ = nullptr;
};

class train_data {
  public:
    train_data() noexcept = default;
    // Takes ownership of a set made through the C interface.
    explicit train_data(pelk_train_data *data) noexcept : data_(data) {}
    train_data(train_data &&other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    train_data &operator=(train_data &&other) noexcept {
        if (this != &other) reset(std::exchange(other.data_, nullptr));
        return *this;
    }
    train_data(const train_data &) = delete;
    train_data &operator=(const train_data &) = delete;
    ~train_data() { pelk_destroy_train(data_); }

    static train_data load(const char *filename) noexcept { return train_data(pelk_read_train_from_file(filename)); }
    // The pairs of a followed by those of b; empty when their shapes differ.
    static train_data merge(const train_data &a, const train_data &b) noexcept {
        return train_data(pelk_merge_train_data(a.data_, b.data_));
    }
    train_data duplicate() const noexcept { return train_data(pelk_duplicate_train_data(data_)); }

    explicit operator bool() const noexcept { return data_ != nullptr; }
    pelk_train_data *get() const noexcept { return data_; }
    pelk_train_data *release() noexcept { return std::exchange(data_, nullptr); }
    void reset(pelk_train_data *data = nullptr) noexcept { pelk_destroy_train(std::exchange(data_, data)); }

    uint32_t size() const noexcept { return data_->num_data; }
    uint32_t num_input() const noexcept { return data_->num_input; }
    uint32_t num_output() const noexcept { return data_->num_output; }
    // The vectors of pair i (i < size()); their values may be written.
    std::span<value> input(std::size_t i) noexcept { return {data_->inputs[i], data_->num_input}; }
    std::span<const value> input(std::size_t i) const noexcept { return {data_->inputs[i], data_->num_input}; }
    std::span<value> output(std::size_t i) noexcept { return {data_->outputs[i], data_->num_output}; }
    std::span<const value> output(std::size_t i) const noexcept { return {data_->outputs[i], data_->num_output}; }

    void shuffle() noexcept { pelk_shuffle_train_data(data_); }

    bool save(const char *filename) noexcept {
        pelk_reset_errno(&data_->error);
        pelk_save_train(data_, filename);
        return pelk_get_errno(&data_->error) == PELK_E_NONE;
    }
    // Values scaled by 2^decimal_point as integers, for a network saved with
    // network::save_to_fixed.
    bool save_to_fixed(const char *filename, uint32_t decimal_point) noexcept {
        pelk_reset_errno(&data_->error);
        pelk_save_train_to_fixed(data_, filename, decimal_point);
        return pelk_get_errno(&data_->error) == PELK_E_NONE;
    }

    pelk_error_code error_code() const noexcept { return pelk_get_errno(&data_->error); }
    owned_text take_error_text() noexcept { return owned_text(pelk_get_errstr(&data_->error)); }
    void set_error_log(FILE *log) noexcept { pelk_set_error_log(&data_->error, log); }

  private:
    pelk_train_data *data_ = nullptr;
};

inline void network::init_weights(const train_data &data) noexcept { pelk_init_weights(net_, data.get()); }

#ifndef PELK_FIXED
inline float network::train_epoch(const train_data &data) noexcept { return pelk_train_epoch(net_, data.get()); }
inline float network::test_data(const train_data &data) noexcept { return pelk_test_data(net_, data.get()); }
inline void network::train_on_data(const train_data &data, uint32_t max_epochs, uint32_t epochs_between_reports,
                                   float desired_error, pelk_report_callback callback) noexcept {
    pelk_train_on_data_callback(net_, data.get(), max_epochs, epochs_between_reports, desired_error, callback);
}
#endif

}  // namespace pelk

#endif /* PELK_HPP */
