/*
 * pelk.hpp: a small header-only C++ layer over pelk.h (C++17 and later).
 *
 * Two owning handles, pelk::network and pelk::train_data, release what they
 * hold when they go out of scope; inputs and outputs are passed as spans
 * (std::span from C++20 on, a minimal span of this header's own under C++17,
 * both spelt pelk::span). Nothing here throws: a creation or load that fails
 * gives an empty handle (test it with `if (!net)`), an operation that fails
 * returns false, an empty span or -1, and the library's error record stays
 * readable through error_code() and take_error_text(); errors without a
 * record are read through pelk::last_error_code() and its companions. The C
 * record is always at hand through get() for the parts of pelk.h this layer
 * does not wrap.
 *
 * The numeric configuration is the one of pelk.h: link pelk::doubleMT (or a
 * pkg-config file) for double values, pelk::fixedMT for raw fixed-point
 * integers; the training members exist in the floating configuration only.
 */
#ifndef PELK_HPP
#define PELK_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define PELK_HPP_STD_SPAN 1
#endif
#endif

#include "pelk.h"

namespace pelk {

#ifdef PELK_HPP_STD_SPAN
template <typename T>
using span = std::span<T>;
#else
// The part of std::span (dynamic extent) that this layer and its callers
// need: a pointer and a length, made from an array, a container with data()
// and size(), or a span of a less const element type.
template <typename T>
class span {
    template <typename U>
    static constexpr bool compatible = std::is_convertible<U (*)[], T (*)[]>::value;

  public:
    using element_type = T;
    using value_type = typename std::remove_cv<T>::type;
    using size_type = std::size_t;
    using pointer = T *;
    using reference = T &;
    using iterator = T *;

    constexpr span() noexcept = default;
    constexpr span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
    template <typename U, typename = typename std::enable_if<compatible<U> && !std::is_same<U, T>::value>::type>
    constexpr span(const span<U> &other) noexcept : data_(other.data()), size_(other.size()) {}
    template <typename Container,
              typename Element = typename std::remove_pointer<decltype(std::declval<Container &>().data())>::type,
              typename = typename std::enable_if<
                  compatible<Element> && !std::is_same<typename std::decay<Container>::type, span>::value &&
                  (std::is_const<T>::value || std::is_lvalue_reference<Container>::value)>::type,
              typename = decltype(std::declval<Container &>().size())>
    constexpr span(Container &&container) noexcept : data_(container.data()), size_(container.size()) {}

    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr T *begin() const noexcept { return data_; }
    constexpr T *end() const noexcept { return data_ + size_; }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

using value = pelk_value;

// The version of the library linked (PELK_VERSION_STRING is the header's).
inline const char *version() noexcept { return pelk_get_version(); }
inline uint32_t version_number() noexcept { return pelk_get_version_number(); }

// The calling thread's last error, with or without a record: a failed
// create or load can be told apart through these. The text is never null.
inline pelk_error_code last_error_code() noexcept { return pelk_get_last_errno(); }
inline const char *last_error_text() noexcept { return pelk_get_last_errstr(); }
inline uint32_t last_error_line() noexcept { return pelk_get_last_error_line(); }
inline void reset_last_error() noexcept { pelk_reset_last_error(); }

// Reproducible creation: the calling thread's generator keeps this seed
// instead of reseeding at every create, until use_system_random().
inline void set_random_seed(uint32_t seed) noexcept { pelk_set_random_seed(seed); }
inline void use_system_random() noexcept { pelk_use_system_random(); }

// Where progress lines and reports go (standard output until changed; null
// for none). Process-wide.
inline void set_message_stream(std::FILE *stream) noexcept { pelk_set_message_stream(stream); }
inline std::FILE *message_stream() noexcept { return pelk_get_message_stream(); }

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
    static network create(span<const uint32_t> layers, float connection_rate = 1.0f,
                          float learning_rate = 0.7f) noexcept {
        if (layers.size() > UINT32_MAX) return network();
        return network(pelk_create_array(connection_rate, learning_rate, static_cast<uint32_t>(layers.size()),
                                         layers.data()));
    }
    static network create(std::initializer_list<uint32_t> layers, float connection_rate = 1.0f,
                          float learning_rate = 0.7f) noexcept {
        return create(span<const uint32_t>(layers.begin(), layers.size()), connection_rate, learning_rate);
    }
    // Every layer also connected to every earlier layer.
    static network create_shortcut(span<const uint32_t> layers, float learning_rate = 0.7f) noexcept {
        if (layers.size() > UINT32_MAX) return network();
        return network(
            pelk_create_shortcut_array(learning_rate, static_cast<uint32_t>(layers.size()), layers.data()));
    }
    static network create_shortcut(std::initializer_list<uint32_t> layers, float learning_rate = 0.7f) noexcept {
        return create_shortcut(span<const uint32_t>(layers.begin(), layers.size()), learning_rate);
    }
    // Reads a network configuration file of this configuration's form.
    static network load(const char *configuration_file) noexcept {
        return network(pelk_create_from_file(configuration_file));
    }
    // The same from a stream the caller opened and closes; name serves the
    // messages (null: "<stream>").
    static network load(std::FILE *stream, const char *name = nullptr) noexcept {
        return network(pelk_create_from_stream(stream, name));
    }

    explicit operator bool() const noexcept { return net_ != nullptr; }
    pelk_network *get() const noexcept { return net_; }
    pelk_network *release() noexcept { return std::exchange(net_, nullptr); }
    void reset(pelk_network *net = nullptr) noexcept { pelk_destroy(std::exchange(net_, net)); }

    uint32_t num_input() const noexcept { return pelk_get_num_input(net_); }
    uint32_t num_output() const noexcept { return pelk_get_num_output(net_); }
    uint32_t total_neurons() const noexcept { return pelk_get_total_neurons(net_); }
    uint32_t total_connections() const noexcept { return pelk_get_total_connections(net_); }
    uint32_t num_layers() const noexcept { return pelk_get_num_layers(net_); }

    // Layer sizes, bias neurons not counted, into layers, which must hold
    // num_layers() values: false (nothing written) otherwise.
    bool layer_sizes(span<uint32_t> layers) const noexcept {
        if (layers.size() != num_layers()) return false;
        pelk_get_layer_array(net_, layers.data());
        return true;
    }
    // Every weight, in the order of the network file, out of or into an array
    // of total_connections() values; false (nothing changed, the network's
    // error code PELK_E_INVALID_ARGUMENT) for an array of another length.
    bool get_weights(span<value> weights) const noexcept {
        return weights.size() <= UINT32_MAX &&
               pelk_get_weights(net_, weights.data(), static_cast<uint32_t>(weights.size())) == 0;
    }
    bool set_weights(span<const value> weights) noexcept {
        return weights.size() <= UINT32_MAX &&
               pelk_set_weights(net_, weights.data(), static_cast<uint32_t>(weights.size())) == 0;
    }
    // Source and target neuron of every connection; either span may be empty
    // (not wanted), else it holds total_connections() values.
    bool get_connections(span<uint32_t> sources, span<uint32_t> targets) const noexcept {
        const std::size_t count = total_connections();
        if ((!sources.empty() && sources.size() != count) || (!targets.empty() && targets.size() != count))
            return false;
        return pelk_get_connections(net_, sources.empty() ? nullptr : sources.data(),
                                    targets.empty() ? nullptr : targets.data(), static_cast<uint32_t>(count)) == 0;
    }
    // The weight of the connection from neuron source to neuron target; false
    // when there is none.
    bool set_weight(uint32_t source, uint32_t target, value weight) noexcept {
        return pelk_set_weight(net_, source, target, weight) == 0;
    }

    // The outputs of one forward pass; they belong to the network and are
    // overwritten by the next run, test or training step. Empty when the input
    // does not hold num_input() values.
    span<const value> run(span<const value> input) noexcept {
        if (input.size() != num_input()) return {};
        return {pelk_run(net_, input.data()), num_output()};
    }
    // As run, and adds the squared differences to desired to the mean square
    // error. Empty (nothing measured) when a size does not match.
    span<const value> test(span<const value> input, span<const value> desired) noexcept {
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
    // The same forms written to a stream the caller opened and closes.
    bool save(std::FILE *stream) noexcept { return pelk_save_to_stream(net_, stream) == 0; }
    int32_t save_to_fixed(std::FILE *stream) noexcept { return pelk_save_to_fixed_stream(net_, stream); }

#ifndef PELK_FIXED
    void train(span<const value> input, span<const value> desired) noexcept {
        if (input.size() == num_input() && desired.size() == num_output())
            pelk_train(net_, input.data(), desired.data());
    }
    inline float train_epoch(const train_data &data) noexcept;
    inline float test_data(const train_data &data) noexcept;
    inline void train_on_data(const train_data &data, uint32_t max_epochs, uint32_t epochs_between_reports,
                              float desired_error, pelk_report_callback callback = nullptr) noexcept;
    // As train_on_data, reporting to progress(epochs, error), any callable
    // (a lambda with captures, say) returning true to go on and false to
    // stop. It must not throw: the library is C and cannot pass it on.
    template <typename Progress>
    void train_with_progress(const train_data &data, uint32_t max_epochs, uint32_t epochs_between_reports,
                       float desired_error, Progress &&progress) noexcept;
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
    static train_data load(std::FILE *stream, const char *name = nullptr) noexcept {
        return train_data(pelk_read_train_from_stream(stream, name));
    }
    // num_data pairs of the given shape, every value 0; empty for a shape the
    // file reader would refuse or without memory.
    static train_data create(uint32_t num_data, uint32_t num_input, uint32_t num_output) noexcept {
        return train_data(pelk_create_train(num_data, num_input, num_output));
    }
    // A set copied from row-major arrays: input holds num_data * num_input
    // values, output num_data * num_output; empty when a length differs.
    static train_data from_arrays(uint32_t num_data, uint32_t num_input, span<const value> input,
                                  uint32_t num_output, span<const value> output) noexcept {
        if (input.size() != static_cast<uint64_t>(num_data) * num_input ||
            output.size() != static_cast<uint64_t>(num_data) * num_output)
            return train_data();
        return train_data(pelk_create_train_from_array(num_data, num_input, input.data(), num_output, output.data()));
    }
    // Copies of the pairs first .. first + count - 1; empty beyond the set.
    train_data subset(uint32_t first, uint32_t count) const noexcept {
        return train_data(pelk_subset_train_data(data_, first, count));
    }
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
    span<value> input(std::size_t i) noexcept { return {data_->inputs[i], data_->num_input}; }
    span<const value> input(std::size_t i) const noexcept { return {data_->inputs[i], data_->num_input}; }
    span<value> output(std::size_t i) noexcept { return {data_->outputs[i], data_->num_output}; }
    span<const value> output(std::size_t i) const noexcept { return {data_->outputs[i], data_->num_output}; }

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

    // The file form written to a stream the caller opened and closes.
    bool save(std::FILE *stream) noexcept { return pelk_save_train_to_stream(data_, stream) == 0; }
    bool save_to_fixed(std::FILE *stream, uint32_t decimal_point) noexcept {
        return pelk_save_train_to_fixed_stream(data_, stream, decimal_point) == 0;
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
template <typename Progress>
inline void network::train_with_progress(const train_data &data, uint32_t max_epochs,
                                         uint32_t epochs_between_reports, float desired_error,
                                         Progress &&progress) noexcept {
    using Callable = typename std::remove_reference<Progress>::type;
    pelk_progress_function trampoline = [](pelk_network *, const pelk_train_data *, uint32_t epochs, float error,
                                           void *user_data) -> int32_t {
        return (*static_cast<Callable *>(user_data))(epochs, error) ? 0 : -1;
    };
    pelk_train_on_data_progress(net_, data.get(), max_epochs, epochs_between_reports, desired_error, trampoline,
                                const_cast<void *>(static_cast<const void *>(std::addressof(progress))));
}
#endif

}  // namespace pelk

#endif /* PELK_HPP */
