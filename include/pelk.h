/*
 * pelk: multilayer feed-forward neural networks with a C interface.
 *
 * One header for both numeric configurations. The configuration is chosen when
 * the library is built and carried to callers by the build targets:
 *   - floating (libraries pelkdoubleMT, pelkdoubleMTd): pelk_value is a double;
 *   - fixed point (libraries pelkfixedMT, pelkfixedMTd): PELK_FIXED is defined,
 *     pelk_value is a 32-bit integer scaled by the network's multiplier
 *     (2 to the power decimal_point), and the training functions do not exist.
 * Link the CMake target pelk::doubleMT (or pelk::fixedMT, ...) or use the
 * pkg-config file of the library; both set PELK_FIXED where it belongs, so a
 * caller never defines it by hand.
 *
 * Conventions of every function below:
 *   - the record argument (network, training data set) must not be NULL, except
 *     for pelk_destroy and pelk_destroy_train;
 *   - nothing aborts and nothing throws; a failure is reported through the error
 *     record of the network or data set concerned (see "Errors"), or, when there
 *     is no record yet, as an error line on standard error, and the function
 *     returns NULL, -1 or nothing;
 *   - a network or data set must not be used by two threads at once; distinct
 *     records are independent. The random generator has one state per thread.
 *
 * This header compiles as C89 to C2x and as C++.
 */
#ifndef PELK_H
#define PELK_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PELK_API
#else
#define PELK_API __attribute__((visibility("default")))
#endif

/* Enumerations hold unsigned 32-bit numbers. In C++ the underlying type is
 * fixed so that any number a caller stores (the setters accept values outside
 * the named ones) is a valid value of the type. */
#ifdef __cplusplus
#define PELK_ENUM(name) enum name : uint32_t
#else
#define PELK_ENUM(name) enum name
#endif

/* ------------------------------------------------------------------------ */
/* Value type                                                               */
/* ------------------------------------------------------------------------ */

#ifdef PELK_FIXED
/* Raw fixed-point value: stands for value / multiplier of its network. */
typedef int32_t pelk_value;
#else
typedef double pelk_value;
#endif

/* ------------------------------------------------------------------------ */
/* Enumerations                                                             */
/* ------------------------------------------------------------------------ */

typedef PELK_ENUM(pelk_error_code){
    PELK_E_NONE = 0,
    PELK_E_OPEN_CONFIG_READ = 1,
    PELK_E_OPEN_CONFIG_WRITE = 2,
    PELK_E_CONFIG_VERSION = 3,
    PELK_E_READ_CONFIG = 4,
    PELK_E_READ_NEURON = 5,
    PELK_E_READ_CONNECTIONS = 6,
    PELK_E_CONNECTION_COUNT = 7,
    PELK_E_OPEN_TRAIN_WRITE = 8,
    PELK_E_RESERVED = 9,
    PELK_E_READ_TRAIN = 10,
    PELK_E_NO_MEMORY = 11,
    PELK_E_TRAIN_ACTIVATION = 12,
    PELK_E_USE_ACTIVATION = 13,
    PELK_E_TRAIN_MISMATCH = 14,
    /* Extension: an argument outside what the function accepts (a shape, a
     * range, an array length, a connection that does not exist). */
    PELK_E_INVALID_ARGUMENT = 15
} pelk_error_code;

typedef PELK_ENUM(pelk_activation_function){
    PELK_LINEAR = 0,
    PELK_THRESHOLD = 1,
    PELK_THRESHOLD_SYMMETRIC = 2,
    PELK_SIGMOID = 3,
    PELK_SIGMOID_STEPWISE = 4,
    PELK_SIGMOID_SYMMETRIC = 5,
    PELK_SIGMOID_SYMMETRIC_STEPWISE = 6,
    PELK_GAUSSIAN = 7,
    PELK_GAUSSIAN_STEPWISE = 8,
    PELK_ELLIOT = 9,
    PELK_ELLIOT_SYMMETRIC = 10,
    /* Extensions (see "Modern networks"). */
    PELK_RELU = 11,
    PELK_LEAKY_RELU = 12,
    PELK_SOFTMAX = 13
} pelk_activation_function;

typedef PELK_ENUM(pelk_training_algorithm){
    PELK_TRAIN_INCREMENTAL = 0,
    PELK_TRAIN_BATCH = 1,
    PELK_TRAIN_RPROP = 2,
    PELK_TRAIN_QUICKPROP = 3,
    /* Extension (see "Modern networks"). */
    PELK_TRAIN_ADAM = 4
} pelk_training_algorithm;

typedef PELK_ENUM(pelk_train_error_function){
    PELK_ERRORFUNC_LINEAR = 0,
    PELK_ERRORFUNC_TANH = 1,
    /* Extension (see "Modern networks"). */
    PELK_ERRORFUNC_CROSS_ENTROPY = 2
} pelk_train_error_function;

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* Error record: the first member of pelk_network and of pelk_train_data, so
 * that either can be passed to the error functions, as
 * (pelk_error_record *)net or &net->error. */
typedef struct pelk_error_record {
    pelk_error_code error_code; /* last error reported, PELK_E_NONE if none */
    FILE *error_log;            /* where error lines go; NULL writes none */
    char *error_text;           /* message of the last error, or NULL */
} pelk_error_record;

struct pelk_neuron;

typedef struct pelk_neuron {
    pelk_value *weights;          /* first incoming weight, or NULL */
    struct pelk_neuron **sources; /* source neuron of each weight, or NULL */
    uint32_t connection_count;    /* incoming connections, bias included */
    pelk_value value;             /* output of the last forward pass */
} pelk_neuron;

typedef struct pelk_layer {
    pelk_neuron *neuron_begin; /* first neuron of the layer */
    pelk_neuron *neuron_end;   /* one past the last (the bias neuron) */
} pelk_layer;

/* A network. Created by pelk_create*, pelk_create_shortcut* or
 * pelk_create_from_file, owned by the caller until pelk_destroy. Read and
 * change its parameters through the accessors below; its fields are shown so
 * that the layout is plain, not to be written by callers. (Change weights
 * through pelk_set_weight and pelk_set_weights: pelk_run keeps a copy of
 * them laid out for its own loops, which those functions mark as stale.) */
typedef struct pelk_network {
    pelk_error_record error;
    float learning_rate;
    float connection_rate;
    uint32_t shortcut_connections;
    pelk_layer *layer_begin;
    pelk_layer *layer_end;
    uint32_t total_neurons; /* every neuron, every layer's bias neuron included */
    uint32_t num_input;
    uint32_t num_output;
    pelk_value *error_terms;
    pelk_activation_function activation_function_hidden;
    pelk_activation_function activation_function_output;
    pelk_value activation_steepness_hidden;
    pelk_value activation_steepness_output;
    pelk_training_algorithm training_algorithm;
#ifdef PELK_FIXED
    uint32_t decimal_point;
    uint32_t multiplier;
#endif
    pelk_value stepwise_results_hidden[6];
    pelk_value stepwise_values_hidden[6];
    pelk_value stepwise_results_output[6];
    pelk_value stepwise_values_output[6];
    uint32_t total_connections;
    pelk_value *outputs;
    uint32_t mse_count;
    float mse_sum;
    pelk_train_error_function train_error_function;
    float quickprop_decay;
    float quickprop_mu;
    float rprop_increase_factor;
    float rprop_decrease_factor;
    float rprop_delta_min;
    float rprop_delta_max;
    pelk_value *slopes;
    pelk_value *previous_steps;
    pelk_value *previous_slopes;
} pelk_network;

/* A training data set: num_data pairs, pair i being the num_input values at
 * inputs[i] and the num_output values at outputs[i]. Callers read these fields
 * directly and may write the values (not the pointers). Owned by the caller
 * until pelk_destroy_train. */
typedef struct pelk_train_data {
    pelk_error_record error;
    uint32_t num_data;
    uint32_t num_input;
    uint32_t num_output;
    pelk_value **inputs;
    pelk_value **outputs;
} pelk_train_data;

/* Progress function of the training drivers: called with the epochs done so
 * far and the error of the last epoch; returning -1 stops training. */
typedef int32_t (*pelk_report_callback)(uint32_t epochs, float error);

/* ------------------------------------------------------------------------ */
/* Creation and release                                                     */
/* ------------------------------------------------------------------------ */

/* Creates a layered network: num_layers layer sizes follow (unsigned, input
 * layer first, bias neurons not counted). connection_rate 1 (or more) makes it
 * fully connected, below 1 sparse. Reseeds the random generator. Returns a new
 * network that the caller releases with pelk_destroy, or NULL: fewer than 2
 * layers, a layer of size 0 (nothing reported), or no memory
 * (PELK_E_NO_MEMORY on standard error). */
PELK_API pelk_network *pelk_create(float connection_rate, float learning_rate, uint32_t num_layers, ...);

/* As pelk_create, with the layer sizes in an array that stays the caller's. */
PELK_API pelk_network *pelk_create_array(float connection_rate, float learning_rate, uint32_t num_layers,
                                         const uint32_t *layers);

/* Creates a fully connected network in which every layer also takes a
 * connection from every neuron of every earlier layer. Otherwise as
 * pelk_create. */
PELK_API pelk_network *pelk_create_shortcut(float learning_rate, uint32_t num_layers, ...);

/* As pelk_create_shortcut, with the layer sizes in an array. */
PELK_API pelk_network *pelk_create_shortcut_array(float learning_rate, uint32_t num_layers, const uint32_t *layers);

/* Builds a network from a network configuration file written by pelk_save or
 * pelk_save_to_fixed (the floating library reads the floating form, the
 * fixed-point library the fixed-point form). Returns a new network owned by
 * the caller, or NULL with an error line on standard error: the file cannot
 * be opened (PELK_E_OPEN_CONFIG_READ), has the wrong version line
 * (PELK_E_CONFIG_VERSION), a header that does not read or, fixed point, a
 * decimal point above 30 (PELK_E_READ_CONFIG), layer or neuron counts that do
 * not read or describe no valid network (PELK_E_READ_NEURON), connections
 * that do not read or whose source is not a neuron of an earlier layer
 * (PELK_E_READ_CONNECTIONS), or no memory (PELK_E_NO_MEMORY). A file with
 * fewer than 2 layers gives NULL without a message. Connection counts given
 * to input or bias neurons are tolerated: the network is returned with
 * PELK_E_CONNECTION_COUNT recorded, and those neurons stay unconnected. */
PELK_API pelk_network *pelk_create_from_file(const char *configuration_file);

/* Releases the network and everything it owns; NULL does nothing. */
PELK_API void pelk_destroy(pelk_network *net);

/* Topology. pelk_get_total_neurons counts every neuron but the output layer's
 * unused last one. */
PELK_API uint32_t pelk_get_num_input(const pelk_network *net);
PELK_API uint32_t pelk_get_num_output(const pelk_network *net);
PELK_API uint32_t pelk_get_total_neurons(const pelk_network *net);
PELK_API uint32_t pelk_get_total_connections(const pelk_network *net);

/* ------------------------------------------------------------------------ */
/* Execution                                                                */
/* ------------------------------------------------------------------------ */

/* Runs the network on num_input input values and returns its num_output
 * outputs. The returned array belongs to the network and is overwritten by the
 * next pelk_run, pelk_test or pelk_train; never NULL. An activation function
 * that cannot be evaluated reports PELK_E_USE_ACTIVATION once per neuron and
 * keeps that neuron's previous value. Fixed point: an input outside
 * -multiplier..multiplier prints a warning line on standard output and is used
 * all the same. */
PELK_API pelk_value *pelk_run(pelk_network *net, const pelk_value *input);

/* ------------------------------------------------------------------------ */
/* Weights                                                                  */
/* ------------------------------------------------------------------------ */

/* Gives every weight a uniform draw in [min_weight, max_weight) from the
 * random generator as it stands (no reseeding). Fixed point: raw bounds. */
PELK_API void pelk_randomize_weights(pelk_network *net, pelk_value min_weight, pelk_value max_weight);

/* Draws every weight from a range derived from the spread of the data's
 * input values and the number of hidden neurons, from the random generator as
 * it stands. A data set without pairs or inputs, or whose input values are all
 * equal (no spread), leaves the weights unchanged. */
PELK_API void pelk_init_weights(pelk_network *net, const pelk_train_data *train_data);

/* ------------------------------------------------------------------------ */
/* Error measurement                                                        */
/* ------------------------------------------------------------------------ */

/* Runs the network on input and adds the squared differences to
 * desired_output (halved first for symmetric sigmoid outputs) to the mean
 * square error. Returns the network's output array, as pelk_run. */
PELK_API pelk_value *pelk_test(pelk_network *net, const pelk_value *input, const pelk_value *desired_output);

/* Mean square error accumulated since the last reset: the sum of squared
 * output differences divided by the number of pairs; 0 when nothing was
 * accumulated. pelk_get_error is the older name of the same function.
 * The sum is the float mse_sum: once it is large, small differences no longer
 * change it (at 2^24 a squared difference of 1 is lost), so over many pairs
 * the figure is too low: 20 million pairs of unit error report 0.84, not 1.
 * pelk_mean_square_error (Extensions) measures a set in double precision. */
PELK_API float pelk_get_MSE(pelk_network *net);
PELK_API float pelk_get_error(pelk_network *net);

/* Clears the mean square error. pelk_reset_error is the older name. */
PELK_API void pelk_reset_MSE(pelk_network *net);
PELK_API void pelk_reset_error(pelk_network *net);

/* ------------------------------------------------------------------------ */
/* Training (floating configuration only)                                   */
/* ------------------------------------------------------------------------ */

#ifndef PELK_FIXED
/* One step of incremental back-propagation on one pair. */
PELK_API void pelk_train(pelk_network *net, const pelk_value *input, const pelk_value *desired_output);

/* One epoch of the network's training algorithm over the data set; returns
 * its mean square error. A data set whose num_input or num_output differs from
 * the network's is refused with PELK_E_TRAIN_MISMATCH on the network; nothing
 * is trained and 0 is returned. A set without pairs changes no weight. When a
 * training array cannot be allocated (PELK_E_NO_MEMORY on the network) the
 * epoch stops there without changing a weight and returns the error of the
 * pairs run so far. RPROP and Quickprop continue from the step sizes of the
 * previous epoch. */
PELK_API float pelk_train_epoch(pelk_network *net, const pelk_train_data *data);

/* Mean square error of the network over the data set, without training
 * (0 and PELK_E_TRAIN_MISMATCH on the network for a set of another shape). */
PELK_API float pelk_test_data(pelk_network *net, const pelk_train_data *data);

/* Trains until max_epochs epochs are done or the error falls below
 * desired_error. With epochs_between_reports not 0, progress lines go to
 * standard output, or to the callback when one is given (returning -1 from
 * it stops training). Every call starts RPROP and Quickprop from fresh step
 * sizes. A data set of another shape is refused as in pelk_train_epoch. */
PELK_API void pelk_train_on_data(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                                 uint32_t epochs_between_reports, float desired_error);
PELK_API void pelk_train_on_data_callback(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                                          uint32_t epochs_between_reports, float desired_error,
                                          pelk_report_callback callback);

/* As pelk_train_on_data, reading the data set from a training data file. A
 * file that cannot be read writes its error line to standard error and also
 * records its code (PELK_E_OPEN_CONFIG_READ, PELK_E_READ_TRAIN, ...) on the
 * network, without a second line and without an error text; nothing is
 * trained. */
PELK_API void pelk_train_on_file(pelk_network *net, const char *filename, uint32_t max_epochs,
                                 uint32_t epochs_between_reports, float desired_error);
PELK_API void pelk_train_on_file_callback(pelk_network *net, const char *filename, uint32_t max_epochs,
                                          uint32_t epochs_between_reports, float desired_error,
                                          pelk_report_callback callback);
#endif

/* ------------------------------------------------------------------------ */
/* Saving networks                                                          */
/* ------------------------------------------------------------------------ */

/* Writes the network to a network configuration file (floating form in the
 * floating library, fixed-point form in the fixed-point library). A file that
 * cannot be opened reports PELK_E_OPEN_CONFIG_WRITE; a write or close that
 * fails (a full disk) reports PELK_E_OPEN_CONFIG_WRITE as well. */
PELK_API void pelk_save(pelk_network *net, const char *configuration_file);

/* Writes the network in fixed-point form. Floating library: chooses the
 * decimal point from the weights and returns it, so that the same decimal
 * point can be given to pelk_save_train_to_fixed. Fixed-point library: writes
 * the network's own decimal point and returns 0. Returns -1 when the file
 * cannot be opened or written (PELK_E_OPEN_CONFIG_WRITE on the network). */
PELK_API int32_t pelk_save_to_fixed(pelk_network *net, const char *configuration_file);

/* ------------------------------------------------------------------------ */
/* Training data                                                            */
/* ------------------------------------------------------------------------ */

/* Reads a training data file. Returns a new set that the caller releases with
 * pelk_destroy_train, or NULL with an error line on standard error: the file
 * cannot be opened (PELK_E_OPEN_CONFIG_READ), a value does not read or the
 * header announces more values than can be stored (PELK_E_READ_TRAIN, with the
 * line), or no memory (PELK_E_NO_MEMORY). */
PELK_API pelk_train_data *pelk_read_train_from_file(const char *filename);

/* Writes the set to a training data file, values as real numbers (integers
 * where they are integers to six decimals and fit a 32-bit integer; six
 * decimals otherwise, "inf" and "nan" included). A file that cannot be opened
 * or written reports PELK_E_OPEN_TRAIN_WRITE on the set. */
PELK_API void pelk_save_train(pelk_train_data *data, const char *filename);

/* Writes the set with every value scaled by 2^decimal_point and truncated to
 * an integer, for use with a network saved by pelk_save_to_fixed. Scaled
 * values beyond a 32-bit integer are written as its nearest end, NaN as 0;
 * decimal points above 30 scale as 30. The fixed-point library writes its
 * stored integers whatever the decimal point. Failures as pelk_save_train. */
PELK_API void pelk_save_train_to_fixed(pelk_train_data *data, const char *filename, uint32_t decimal_point);

/* Releases the set and everything it owns; NULL does nothing. */
PELK_API void pelk_destroy_train(pelk_train_data *train_data);

/* Reorders the pairs at random (values move; the pointers stay). */
PELK_API void pelk_shuffle_train_data(pelk_train_data *train_data);

/* Returns a new set with the pairs of data1 followed by those of data2, or
 * NULL: the sets differ in shape (PELK_E_TRAIN_MISMATCH on standard error) or
 * no memory (PELK_E_NO_MEMORY, also for more pairs or values than a set can
 * count in 32 bits). The caller releases it with pelk_destroy_train. */
PELK_API pelk_train_data *pelk_merge_train_data(const pelk_train_data *data1, const pelk_train_data *data2);

/* Returns an independent copy of the set, or NULL (PELK_E_NO_MEMORY). */
PELK_API pelk_train_data *pelk_duplicate_train_data(const pelk_train_data *data);

/* ------------------------------------------------------------------------ */
/* Parameters                                                               */
/* ------------------------------------------------------------------------ */

PELK_API pelk_training_algorithm pelk_get_training_algorithm(const pelk_network *net);
PELK_API void pelk_set_training_algorithm(pelk_network *net, pelk_training_algorithm training_algorithm);
PELK_API float pelk_get_learning_rate(const pelk_network *net);
PELK_API void pelk_set_learning_rate(pelk_network *net, float learning_rate);

/* Setting an activation function or a steepness rebuilds the stepwise table
 * of that layer group. Any number is stored; one without an evaluation makes
 * pelk_run report PELK_E_USE_ACTIVATION. */
PELK_API pelk_activation_function pelk_get_activation_function_hidden(const pelk_network *net);
PELK_API void pelk_set_activation_function_hidden(pelk_network *net, pelk_activation_function activation_function);
PELK_API pelk_activation_function pelk_get_activation_function_output(const pelk_network *net);
PELK_API void pelk_set_activation_function_output(pelk_network *net, pelk_activation_function activation_function);

/* The steepness accessors have two names each; both do the same. */
PELK_API pelk_value pelk_get_activation_steepness_hidden(const pelk_network *net);
PELK_API pelk_value pelk_get_activation_hidden_steepness(const pelk_network *net);
PELK_API void pelk_set_activation_steepness_hidden(pelk_network *net, pelk_value steepness);
PELK_API void pelk_set_activation_hidden_steepness(pelk_network *net, pelk_value steepness);
PELK_API pelk_value pelk_get_activation_steepness_output(const pelk_network *net);
PELK_API pelk_value pelk_get_activation_output_steepness(const pelk_network *net);
PELK_API void pelk_set_activation_steepness_output(pelk_network *net, pelk_value steepness);
PELK_API void pelk_set_activation_output_steepness(pelk_network *net, pelk_value steepness);

PELK_API pelk_train_error_function pelk_get_train_error_function(const pelk_network *net);
PELK_API void pelk_set_train_error_function(pelk_network *net, pelk_train_error_function train_error_function);
PELK_API float pelk_get_quickprop_decay(const pelk_network *net);
PELK_API void pelk_set_quickprop_decay(pelk_network *net, float quickprop_decay);
PELK_API float pelk_get_quickprop_mu(const pelk_network *net);
PELK_API void pelk_set_quickprop_mu(pelk_network *net, float quickprop_mu);
PELK_API float pelk_get_rprop_increase_factor(const pelk_network *net);
PELK_API void pelk_set_rprop_increase_factor(pelk_network *net, float rprop_increase_factor);
PELK_API float pelk_get_rprop_decrease_factor(const pelk_network *net);
PELK_API void pelk_set_rprop_decrease_factor(pelk_network *net, float rprop_decrease_factor);
PELK_API float pelk_get_rprop_delta_min(const pelk_network *net);
PELK_API void pelk_set_rprop_delta_min(pelk_network *net, float rprop_delta_min);
PELK_API float pelk_get_rprop_delta_max(const pelk_network *net);
PELK_API void pelk_set_rprop_delta_max(pelk_network *net, float rprop_delta_max);

#ifdef PELK_FIXED
/* Number of fraction bits of every raw value of the network, and 2 to that
 * power (the raw value of 1.0). Fixed-point configuration only. */
PELK_API uint32_t pelk_get_decimal_point(const pelk_network *net);
PELK_API uint32_t pelk_get_multiplier(const pelk_network *net);
#endif

/* ------------------------------------------------------------------------ */
/* Diagnostics                                                              */
/* ------------------------------------------------------------------------ */

/* Writes the topology and every parameter, one per line, to standard output.
 * A training algorithm, activation function or error function outside its
 * enumeration is printed as UNKNOWN. */
PELK_API void pelk_print_parameters(pelk_network *net);

/* Writes the connection matrix to standard output: one row per connected
 * neuron, one column per possible source, '.' for no connection and 'a' to 'z'
 * for the rounded magnitude of the weight (0 to 25 or more). Reports
 * PELK_E_NO_MEMORY and prints nothing if its row buffer cannot be had. */
PELK_API void pelk_print_connections(pelk_network *net);

/* ------------------------------------------------------------------------ */
/* Errors                                                                   */
/* ------------------------------------------------------------------------ */

/* Each takes the error record of a network or a training data set:
 * (pelk_error_record *)net or &net->error. */

/* Clears the error code; the text is kept. */
PELK_API void pelk_reset_errno(pelk_error_record *errdat);

/* Releases the error text; the code is kept. */
PELK_API void pelk_reset_errstr(pelk_error_record *errdat);

/* The last error code reported on the record, or PELK_E_NONE. */
PELK_API pelk_error_code pelk_get_errno(const pelk_error_record *errdat);

/* Hands out the text of the last error (NULL if there is none) and clears the
 * record's code and text. The text becomes the caller's: release it with
 * free(). */
PELK_API char *pelk_get_errstr(pelk_error_record *errdat);

/* Sets the stream that error lines of this record go to; NULL writes none
 * (code and text are still recorded). New records log to standard error. */
PELK_API void pelk_set_error_log(pelk_error_record *errdat, FILE *log_file);

/* Writes the record's error text, unchanged, to its log, if it has an error,
 * a log and a text. */
PELK_API void pelk_print_error(pelk_error_record *errdat);

/* ======================================================================== */
/* Extensions                                                               */
/* ======================================================================== */
/* Everything below extends the interface above without changing any of it:
 * no function above behaves differently, no record changes, no file format
 * changes. Each function below follows the conventions stated at the top,
 * except that a NULL network or data set given to the functions of "Training
 * data from memory" and "Weights and topology" is refused: an error line
 * (PELK_E_INVALID_ARGUMENT) on standard error and in the last error, and the
 * function returns NULL, -1, 0 or nothing. */

/* ------------------------------------------------------------------------ */
/* Version                                                                  */
/* ------------------------------------------------------------------------ */

#define PELK_VERSION_MAJOR 0
#define PELK_VERSION_MINOR 2
#define PELK_VERSION_PATCH 0
#define PELK_VERSION_STRING "0.2.0"
/* major * 10000 + minor * 100 + patch */
#define PELK_VERSION_NUMBER (PELK_VERSION_MAJOR * 10000 + PELK_VERSION_MINOR * 100 + PELK_VERSION_PATCH)

/* The version of the library actually linked, as PELK_VERSION_STRING and
 * PELK_VERSION_NUMBER were when it was built. */
PELK_API const char *pelk_get_version(void);
PELK_API uint32_t pelk_get_version_number(void);

/* ------------------------------------------------------------------------ */
/* Errors without a record                                                  */
/* ------------------------------------------------------------------------ */

/* Every error the library reports on the calling thread, with or without a
 * record, also becomes that thread's last error: its code, its message (never
 * cut short) and, for PELK_E_READ_TRAIN, the line of the file. A failed
 * pelk_create*, pelk_create_from_file or pelk_read_train_from_file can thus be
 * told apart without reading standard error. Nothing clears it but
 * pelk_reset_last_error and the next error. The text stays valid until the
 * thread's next error or reset; it is never NULL ("" when there is none). */
PELK_API pelk_error_code pelk_get_last_errno(void);
PELK_API const char *pelk_get_last_errstr(void);
PELK_API uint32_t pelk_get_last_error_line(void);
PELK_API void pelk_reset_last_error(void);

/* The log of the calling thread's errors that have no record yet (a create,
 * a load or a read that fails), and the log that its new records start with
 * (so that warnings recorded while a file is read go there too). NULL writes
 * no line; the code and message still become the last error. Standard error
 * until changed; pelk_set_error_log still changes one record's log. */
PELK_API void pelk_set_default_error_log(FILE *log_file);
PELK_API FILE *pelk_get_default_error_log(void);

/* ------------------------------------------------------------------------ */
/* Reproducible creation                                                    */
/* ------------------------------------------------------------------------ */

/* Seeds the calling thread's random generator and keeps it: from now on the
 * creation functions of this thread no longer reseed from /dev/urandom, so
 * creates, pelk_randomize_weights, pelk_init_weights and
 * pelk_shuffle_train_data draw a sequence fixed by the seed. The same seed and
 * the same calls give the same network file on any machine, in both
 * configurations. */
PELK_API void pelk_set_random_seed(uint32_t seed);

/* Returns the calling thread to the system source: reseeds its generator from
 * /dev/urandom now, and every create reseeds again, as without
 * pelk_set_random_seed. */
PELK_API void pelk_use_system_random(void);

/* ------------------------------------------------------------------------ */
/* Library messages                                                         */
/* ------------------------------------------------------------------------ */

/* The stream that the library's standard-output lines go to: the progress
 * lines of the training drivers, the fixed-point input warning of pelk_run and
 * the reports of pelk_print_parameters and pelk_print_connections. NULL writes
 * none of them. Process-wide; standard output until changed. Error lines are
 * not affected (see pelk_set_error_log). */
PELK_API void pelk_set_message_stream(FILE *stream);
PELK_API FILE *pelk_get_message_stream(void);

/* ------------------------------------------------------------------------ */
/* Training data from memory                                                */
/* ------------------------------------------------------------------------ */

/* A set of num_data pairs of the given shape, every value 0, for the caller to
 * fill through its inputs and outputs arrays. Released with pelk_destroy_train
 * and usable wherever a set read from a file is. NULL with the last error
 * PELK_E_INVALID_ARGUMENT for a shape the file reader would refuse (pairs
 * without any values, or num_data * num_input or num_data * num_output beyond
 * 2^32 - 1), or PELK_E_NO_MEMORY. No pairs at all (num_data 0) is a set. */
PELK_API pelk_train_data *pelk_create_train(uint32_t num_data, uint32_t num_input, uint32_t num_output);

/* As pelk_create_train, with the values copied from row-major arrays: input
 * holds num_data * num_input values (pair after pair), output num_data *
 * num_output. The caller guarantees those lengths (the library cannot see
 * them; a shorter array is read past its end). A NULL array is refused
 * (PELK_E_INVALID_ARGUMENT) unless its half of the set holds no values. */
PELK_API pelk_train_data *pelk_create_train_from_array(uint32_t num_data, uint32_t num_input,
                                                       const pelk_value *input, uint32_t num_output,
                                                       const pelk_value *output);

/* A new set holding copies of the pairs first .. first + count - 1 of data,
 * or NULL: a range beyond the set (PELK_E_INVALID_ARGUMENT on data) or no
 * memory. */
PELK_API pelk_train_data *pelk_subset_train_data(const pelk_train_data *data, uint32_t first, uint32_t count);

/* ------------------------------------------------------------------------ */
/* Weights and topology                                                     */
/* ------------------------------------------------------------------------ */

/* Neurons are numbered through the network's neuron block: layer after layer
 * from the input layer, each layer's bias neuron last (the output layer's
 * too, although nothing uses it). Connections are numbered in the order of
 * the network file: neuron after neuron, each neuron's incoming connections in
 * order. Fixed point: weights are raw values, scaled by the multiplier
 * (pelk_get_decimal_point). */

/* Number of layers, input and output layers included. */
PELK_API uint32_t pelk_get_num_layers(const pelk_network *net);

/* Writes the size of every layer (bias neurons not counted) to layers, which
 * holds pelk_get_num_layers values (the caller guarantees the length; NULL is
 * refused with PELK_E_INVALID_ARGUMENT on the network). */
PELK_API void pelk_get_layer_array(const pelk_network *net, uint32_t *layers);

/* Copies all count = pelk_get_total_connections weights out, or sets them all
 * from the array. Any other count is refused with PELK_E_INVALID_ARGUMENT on
 * the network and nothing is copied or changed. Return 0, or -1 when refused. */
PELK_API int32_t pelk_get_weights(const pelk_network *net, pelk_value *weights, uint32_t count);
PELK_API int32_t pelk_set_weights(pelk_network *net, const pelk_value *weights, uint32_t count);

/* For every connection, the number of its source neuron and of the neuron it
 * feeds; either array may be NULL. count as for pelk_get_weights. The arrays
 * of pelk_get_weights, pelk_set_weights and this function hold count values
 * (the caller guarantees it). */
PELK_API int32_t pelk_get_connections(const pelk_network *net, uint32_t *sources, uint32_t *targets,
                                      uint32_t count);

/* Sets the weight of the connection from neuron source to neuron target;
 * -1 and PELK_E_INVALID_ARGUMENT on the network, nothing changed, when there
 * is no such connection. */
PELK_API int32_t pelk_set_weight(pelk_network *net, uint32_t source, uint32_t target, pelk_value weight);

/* ------------------------------------------------------------------------ */
/* Streams                                                                  */
/* ------------------------------------------------------------------------ */

/* The file functions over a stream the caller opened (and closes): the same
 * formats, the same checks and the same error codes; name stands for the
 * file in messages (NULL: "<stream>"). Reading stops at the end of what the
 * format describes (on a stream that cannot seek, a malformed last value may
 * take more of the stream with it); writing reports a failed write or flush as the file
 * functions report it, and returns -1 (0 on success; the fixed form returns
 * what pelk_save_to_fixed returns). */
PELK_API pelk_network *pelk_create_from_stream(FILE *stream, const char *name);
PELK_API int32_t pelk_save_to_stream(pelk_network *net, FILE *stream);
PELK_API int32_t pelk_save_to_fixed_stream(pelk_network *net, FILE *stream);
PELK_API pelk_train_data *pelk_read_train_from_stream(FILE *stream, const char *name);
PELK_API int32_t pelk_save_train_to_stream(pelk_train_data *data, FILE *stream);
PELK_API int32_t pelk_save_train_to_fixed_stream(pelk_train_data *data, FILE *stream, uint32_t decimal_point);

/* ------------------------------------------------------------------------ */
/* Many inputs at once                                                      */
/* ------------------------------------------------------------------------ */

/* Runs count inputs through the network, in order: inputs holds count *
 * num_input values, pair after pair (row-major), and pair p's num_output
 * outputs go to outputs + p * num_output. Each output is the value pelk_run
 * gives for that input, to the bit, and afterwards the network (its neuron
 * values and the array pelk_run returns) is as after pelk_run on the last
 * input; the fixed-point range warnings come as they would from those calls.
 * outputs must not overlap inputs. Returns 0 (count 0 does nothing), or -1
 * for a NULL network (PELK_E_INVALID_ARGUMENT on standard error and in the
 * last error) or a NULL array with count above 0 (PELK_E_INVALID_ARGUMENT on
 * the network); nothing runs then. */
PELK_API int32_t pelk_run_many(pelk_network *net, const pelk_value *inputs, uint32_t count, pelk_value *outputs);

/* ------------------------------------------------------------------------ */
/* Training with context (floating configuration only)                      */
/* ------------------------------------------------------------------------ */

#ifndef PELK_FIXED
/* Progress function with the caller's context: the network and data set being
 * trained, the epochs done so far, the error of the last epoch and the
 * user_data given to the driver; returning -1 stops training. */
typedef int32_t (*pelk_progress_function)(pelk_network *net, const pelk_train_data *data, uint32_t epochs,
                                          float error, void *user_data);

/* As pelk_train_on_data_callback, with a progress function that receives
 * context. A NULL progress function writes the progress lines to the message
 * stream, as pelk_train_on_data does. */
PELK_API void pelk_train_on_data_progress(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                                          uint32_t epochs_between_reports, float desired_error,
                                          pelk_progress_function progress, void *user_data);
#endif

/* ------------------------------------------------------------------------ */
/* Modern networks                                                          */
/* ------------------------------------------------------------------------ */

/* Activation functions. s is the layer's steepness, x a neuron's sum.
 *   PELK_RELU        t = s * x, then t < 0 ? 0 : t (a NaN sum stays NaN).
 *   PELK_LEAKY_RELU  t = s * x, then t > 0 ? t : 0.01 * t; the leak is fixed
 *                    at 0.01 (nothing to store, nothing to set).
 *   PELK_SOFTMAX     output layer only; the steepness is not used. With m the
 *                    largest sum of the layer (found from the first neuron up,
 *                    NaN sums skipped, -infinity if there is none):
 *                    z_i = (x_i == m ? 0 : x_i - m), e_i = exp(z_i), the total
 *                    T = e_0 + e_1 + ... added from the first neuron up, and
 *                    y_i = e_i / T. A layer whose largest sum is +infinity
 *                    shares 1 among its infinite sums; a layer of -infinity
 *                    sums gives every neuron 1/n; a NaN sum makes the layer NaN.
 * Fixed point: ReLU and leaky ReLU run in integers: t is the fixed-point
 * product of s and x (the product rule of the weighted sums: low 32 bits,
 * arithmetic shift right by the decimal point); the leaky part is the product
 * of the raw leak L = trunc(multiplier / 100 + 0.5) and t by the same rule.
 * Softmax does not run in fixed point: pelk_run reports
 * PELK_E_USE_ACTIVATION, and the tools refuse to convert or export such a
 * network (an integer exponential would need its own error bound, and the
 * class a softmax layer picks is the neuron of the largest sum anyway).
 * Softmax set for the hidden layers is refused at run (PELK_E_USE_ACTIVATION)
 * and at training (PELK_E_TRAIN_ACTIVATION); a softmax output layer of one
 * neuron runs (its value is 1) but is refused for training.
 *
 * Derivatives at a neuron output y: ReLU y > 0 ? s : 0; leaky ReLU
 * y > 0 ? s : 0.01 * s.
 *
 * PELK_ERRORFUNC_CROSS_ENTROPY trains a softmax output layer (error term
 * d - y, the gradient of -sum d_i log y_i when the desired values add up to
 * 1) or a sigmoid one, PELK_SIGMOID or PELK_SIGMOID_STEPWISE (error term
 * (2 * s) * (d - y), the gradient of the binary cross-entropy of each output).
 * Any other output function is refused (PELK_E_TRAIN_ACTIVATION), and so is
 * softmax with the linear or tanh error function. Desired values outside 0..1
 * (or NaN) are refused with PELK_E_INVALID_ARGUMENT before anything is trained
 * (pelk_train, pelk_train_epoch and the drivers check the whole pair or set).
 *
 * Adam (PELK_TRAIN_ADAM) takes the pairs in file order in mini-batches of
 * batch_size consecutive pairs (the last one may be shorter) and updates the
 * weights after each. With n the pairs of the batch, S_k the summed slope
 * (d - y) * source of connection k, b1, b2, eps and a the parameters widened
 * to double and t the number of updates since the reset:
 *   g = -(S_k / n);  m = b1 * m + (1 - b1) * g;  v = b2 * v + ((1 - b2) * g) * g;
 *   P1 = b1^t, P2 = b2^t (running products, P1 := P1 * b1 each update);
 *   w = w - (a * (m / (1 - P1))) / (sqrt(v / (1 - P2)) + eps).
 * m and v are kept in the network's previous_steps and previous_slopes
 * arrays. pelk_train_on_data (and its variants) start Adam afresh (m, v and t
 * zero), as they start RPROP and Quickprop; pelk_train_epoch continues. The
 * network file carries none of the Adam parameters (its format is unchanged):
 * a network read from a file has the defaults. pelk_train (one pair) is
 * incremental back-propagation whatever the algorithm.
 *
 * Every step above is a fixed sequence of double operations (no contraction),
 * so results are the same bits on every run and machine; the vector paths
 * compute the same. */

/* Mean cross-entropy per pair since the last reset (pelk_reset_MSE), summed
 * beside the mean square error by pelk_test and pelk_test_data always, and by
 * the training steps when they train with PELK_ERRORFUNC_CROSS_ENTROPY: -sum d_i log y_i for a softmax output layer, and
 * -sum (d_i log y_i + (1 - d_i) log(1 - y_i)) otherwise, each logarithm's
 * argument held to at least 1e-15 and a term whose factor d_i (or 1 - d_i) is
 * 0 left out. 0 when nothing was accumulated. */
PELK_API float pelk_get_cross_entropy(const pelk_network *net);

/* Adam's parameters, with their defaults: step size 0.001, decay rates 0.9
 * and 0.999, epsilon 1e-8; mini-batch size 32. A batch size of 0 is refused
 * (PELK_E_INVALID_ARGUMENT on the network) and the old one kept. */
PELK_API float pelk_get_adam_step_size(const pelk_network *net);
PELK_API void pelk_set_adam_step_size(pelk_network *net, float step_size);
PELK_API float pelk_get_adam_beta1(const pelk_network *net);
PELK_API void pelk_set_adam_beta1(pelk_network *net, float beta1);
PELK_API float pelk_get_adam_beta2(const pelk_network *net);
PELK_API void pelk_set_adam_beta2(pelk_network *net, float beta2);
PELK_API float pelk_get_adam_epsilon(const pelk_network *net);
PELK_API void pelk_set_adam_epsilon(pelk_network *net, float epsilon);
PELK_API uint32_t pelk_get_batch_size(const pelk_network *net);
PELK_API void pelk_set_batch_size(pelk_network *net, uint32_t batch_size);

/* ------------------------------------------------------------------------ */
/* Error in double precision                                                */
/* ------------------------------------------------------------------------ */

/* Runs the network on every pair of the set and returns the mean square
 * error as pelk_test and pelk_get_MSE define it (squared differences, halved
 * first for symmetric sigmoid outputs, divided by the number of pairs), but
 * summed in double precision: pair after pair in the set's order, each pair's
 * outputs in order, one sum, divided once at the end. The network's own
 * accumulator (mse_sum, mse_count) is left as it was. 0 for a set without
 * pairs; -1 and PELK_E_TRAIN_MISMATCH on the network for a set of another
 * shape; -1 and PELK_E_INVALID_ARGUMENT for a NULL network or set. */
PELK_API double pelk_mean_square_error(pelk_network *net, const pelk_train_data *data);

#ifdef __cplusplus
}
#endif

#endif /* PELK_H */
