/* Peer implementations of the benchmark workloads: what a user would write
 * in plain C instead of using pelk, and the same network evaluated with
 * OpenBLAS matrix-vector products. Compiled -O3 -march=native. */
#ifndef PELK_BENCH_PEER_KERNELS_H
#define PELK_BENCH_PEER_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PEER_MAX_LAYERS 8

/* A layered network; layer k (1..num_layers-1) has a row-major weight matrix
 * of sizes[k] rows and sizes[k-1] + 1 columns, the bias weight last. values[k]
 * holds sizes[k] + 1 values, the last one the bias input 1.0. For a shortcut
 * network the rows of layer k hold, in order, one weight per neuron of every
 * layer before k - 1 (no bias), then the sizes[k-1] + 1 weights of layer k - 1.
 * For a sparse network each neuron has its own list of sources into
 * values[k - 1]. */
typedef struct peer_net {
    uint32_t num_layers;
    uint32_t sizes[PEER_MAX_LAYERS];
    uint32_t row_length[PEER_MAX_LAYERS];  /* weights per neuron (dense, shortcut) */
    double *weights[PEER_MAX_LAYERS];
    double *values[PEER_MAX_LAYERS];
    /* sparse only: neuron n of layer k has connections
     * row_start[k][n] .. row_start[k][n+1]-1, sources in source[k] */
    uint32_t *row_start[PEER_MAX_LAYERS];
    uint32_t *source[PEER_MAX_LAYERS];
    int shortcut;
    uint64_t connections;
    /* training state, one array each over all weights of a layer */
    double *slopes[PEER_MAX_LAYERS];
    double *previous_slopes[PEER_MAX_LAYERS];
    double *previous_steps[PEER_MAX_LAYERS];
    double *error_terms[PEER_MAX_LAYERS];
} peer_net;

/* Builds a network with weights uniform in [-0.1, 0.1); kind 0 fully
 * connected, 1 sparse at connection_rate (each neuron keeps its bias and at
 * least one source), 2 shortcut. Returns 0 on success. */
int peer_net_create(peer_net *net, uint32_t num_layers, const uint32_t *sizes, int kind, float connection_rate,
                    uint64_t seed);
void peer_net_destroy(peer_net *net);

/* Forward pass with the exact sigmoid 1 / (exp(-2 s x) + 1), s = 0.5, in
 * every layer after the input layer; returns the output values. */
const double *peer_run_loop(peer_net *net, const double *input);
const double *peer_run_sparse(peer_net *net, const double *input);
const double *peer_run_shortcut(peer_net *net, const double *input);
/* The same with one cblas_dgemv per layer, then the sigmoid. */
const double *peer_run_dgemv(peer_net *net, const double *input);

/* The forward pass with a sigmoid read from a table of 4096 entries over
 * -8..8 (nearest entry below, the ends beyond): the usual hand-written
 * replacement of the exponential, and the peer of pelk's stepwise sigmoid. */
const double *peer_run_table_loop(peer_net *net, const double *input);

/* The exp sigmoid alone, y[i] = sigmoid(x[i]) for n independent values: what
 * the exponentials of a pass cost at best, with nothing else around them. */
void peer_sigmoids(const double *x, double *y, uint32_t n);

/* The sum of n doubles read once, eight lanes at a time (n a multiple of 8):
 * how fast one core reads a network's weights from wherever they lie, with
 * nothing else to do. */
double peer_read_doubles(const double *x, uint64_t n);

/* count inputs at once (row-major, count * sizes[0] values): OpenBLAS dgemm
 * per layer (inputs times the transposed weights, bias as an extra input
 * 1.0), then the exp sigmoid. scratch holds 2 * count * (widest layer + 1)
 * doubles. Returns the outputs, count * sizes[last] values in scratch. */
const double *peer_run_batch_dgemm(peer_net *net, const double *inputs, uint32_t count, double *scratch);

/* One epoch over num_data pairs of a fully connected network, plain per-pair
 * loops, mean square error loss: incremental gradient descent (weights change
 * after every pair), or full-batch RPROP (slopes summed over the epoch, one
 * RPROP step per weight). Return the epoch's mean square error. */
double peer_epoch_incremental(peer_net *net, const double *inputs, const double *outputs, uint32_t num_data,
                              double learning_rate);
double peer_epoch_rprop(peer_net *net, const double *inputs, const double *outputs, uint32_t num_data);
/* Resets the RPROP state, as a new training run does. */
void peer_reset_rprop(peer_net *net);

/* Training data file with formatted stdio, one value per fscanf / fprintf:
 * reads the file into *values (malloc'd, inputs and outputs of every pair in
 * file order) and returns the count, or 0 on failure; writes count values in
 * lines of num_input and num_output. */
uint64_t peer_read_train_file(const char *path, int fixed, double **values);
int peer_write_train_file(const char *path, int fixed, const double *values, uint32_t num_data, uint32_t num_input,
                          uint32_t num_output);

/* Name of the OpenBLAS kernel in use, and a switch to one thread. */
const char *peer_blas_core(void);
void peer_blas_single_thread(void);

#ifdef __cplusplus
}
#endif

#endif
