/* Plain C peers of the pelk workloads: the loops a user writes by hand. They
 * are compiled with -O3 -march=native and the compiler's default floating
 * point contraction, and nothing else is tuned. */
#include "peer_kernels.h"

#include <cblas.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Steepness shared by sigmoid() and by the derivative factors 2 * kSteepness * y * (1 - y) in
   output_error() and back_propagate(). Reading it in all three places keeps the training gradient
   consistent with the forward pass. At 0.5 the factor 2 * kSteepness is exactly 1. */
static const double kSteepness = 0.5;

static uint64_t lcg_next(uint64_t *state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    /* Keeps the upper 31 bits of the state, since the low bits of a power-of-two congruential
       generator repeat with short periods. The result lies in 0..2^31-1, which is why
       lcg_uniform() divides by 2147483648.0 to get a fraction below 1. */
    return *state >> 33;
}

static double lcg_uniform(uint64_t *state, double lo, double hi) {
    return lo + (hi - lo) * ((double)lcg_next(state) / 2147483648.0);
}

static double sigmoid(double sum) { return 1.0 / (exp(-2.0 * kSteepness * sum) + 1.0); }

int peer_net_create(peer_net *net, uint32_t num_layers, const uint32_t *sizes, int kind, float connection_rate,
                    uint64_t seed) {
    /* Zeroing comes before any check or allocation, so every early return leaves each pointer
       either NULL or owned by the net. The caller can then hand a half-built net to
       peer_net_destroy(). */
    memset(net, 0, sizeof *net);
    if (num_layers < 2 || num_layers > PEER_MAX_LAYERS) return -1;
    uint64_t rng = seed * 2654435761ULL + 1;
    net->num_layers = num_layers;
    net->shortcut = kind == 2;
    for (uint32_t k = 0; k < num_layers; ++k) {
        net->sizes[k] = sizes[k];
        net->values[k] = calloc(sizes[k] + 1, sizeof(double));
        if (net->values[k] == NULL) return -1;
        /* The bias slot is written only here. The single-input passes store just sizes[k] results
           per layer and copy just sizes[0] inputs, so the 1.0 behind them survives every run. */
        net->values[k][sizes[k]] = 1.0;
    }
    uint32_t earlier = 0; /* non-bias neurons of the layers before k - 1 */
    for (uint32_t k = 1; k < num_layers; ++k) {
        const uint32_t in = sizes[k - 1], out = sizes[k];
        uint64_t count;
        if (kind == 1) {
            /* As many connections as the library's sparse construction makes:
             * the rate's share of the non-bias connections, at least enough to
             * reach every neuron, plus one bias connection per neuron. */
            uint64_t wanted = (uint64_t)(connection_rate * (double)(in * out) + 0.5) + out;
            /* Lower bound: each neuron's bias plus enough links to use every source and reach
               every neuron. For 64 to 128 at rate 0.5, wanted is 4096 + 128 = 4224 and least is
               128 + 128 = 256, so 4224 connections are made, 33 per neuron. */
            uint64_t least = (in > out ? in : out) + out;
            count = wanted > least ? wanted : least;
            net->row_start[k] = malloc((out + 1) * sizeof(uint32_t));
            net->source[k] = malloc(count * sizeof(uint32_t));
            uint32_t *pool = malloc(in * sizeof(uint32_t));
            if (net->row_start[k] == NULL || net->source[k] == NULL || pool == NULL) return -1;
            uint64_t position = 0;
            for (uint32_t n = 0; n < out; ++n) {
                /* Spreads the total evenly, with the first count % out neurons taking one
                   connection more. A share includes the bias. */
                uint64_t share = count / out + (n < count % out ? 1 : 0);
                /* A neuron has only in distinct sources plus the bias. Without this cap the
                   shuffle below would run past the pool, and its modulus in - (j - 1) would reach
                   0. */
                if (share > in + 1) share = in + 1;
                net->row_start[k][n] = (uint32_t)position;
                /* The bias goes first in a sparse row, unlike the dense layout where it is last.
                   Index in addresses the 1.0 at the end of values[k - 1], so peer_run_sparse()
                   needs no special case for it. */
                net->source[k][position++] = in; /* bias */
                for (uint32_t i = 0; i < in; ++i) pool[i] = i;
                for (uint64_t j = 1; j < share; ++j) { /* distinct sources, partial shuffle */
                    /* Picks from the part of the pool not yet chosen, positions j - 1 to in - 1,
                       then swaps the pick to the front so that it can't be drawn again for this
                       neuron. */
                    uint32_t pick = (uint32_t)(j - 1) + (uint32_t)(lcg_next(&rng) % (in - (j - 1)));
                    uint32_t chosen = pool[pick];
                    pool[pick] = pool[j - 1];
                    pool[j - 1] = chosen;
                    net->source[k][position++] = chosen;
                }
            }
            /* The closing entry lets the last neuron find its end through start[n + 1], as all the
               others do. */
            net->row_start[k][out] = (uint32_t)position;
            /* The cap on the shares can leave fewer connections than planned, so the arrays below
               and the connection total use the number really placed. */
            count = position;
            free(pool);
        } else {
            /* A shortcut row also holds a weight for each neuron before layer k - 1. For
               64-128-10, layer 2 has 64 + 128 + 1 = 193 weights per neuron, against 129 when fully
               connected. For a sparse net row_length stays 0. */
            net->row_length[k] = (kind == 2 ? earlier : 0) + in + 1;
            count = (uint64_t)net->row_length[k] * out;
        }
        net->weights[k] = malloc(count * sizeof(double));
        net->slopes[k] = calloc(count, sizeof(double));
        net->previous_slopes[k] = calloc(count, sizeof(double));
        net->previous_steps[k] = calloc(count, sizeof(double));
        net->error_terms[k] = calloc(out + 1, sizeof(double));
        if (net->weights[k] == NULL || net->slopes[k] == NULL || net->previous_slopes[k] == NULL ||
            net->previous_steps[k] == NULL || net->error_terms[k] == NULL)
            return -1;
        for (uint64_t i = 0; i < count; ++i) net->weights[k][i] = lcg_uniform(&rng, -0.1, 0.1);
        net->connections += count;
        /* Added only after layer k is built, so that the row length above counts layer k - 1 once,
           through in, and not a second time through earlier. */
        earlier += in;
    }
    net->error_terms[0] = calloc(sizes[0] + 1, sizeof(double));
    return net->error_terms[0] == NULL ? -1 : 0;
}

void peer_net_destroy(peer_net *net) {
    /* Goes over all slots, not num_layers, because free() ignores NULL and unused or unallocated
       slots are NULL. The final memset makes a repeated call harmless. */
    for (uint32_t k = 0; k < PEER_MAX_LAYERS; ++k) {
        free(net->weights[k]);
        free(net->values[k]);
        free(net->row_start[k]);
        free(net->source[k]);
        free(net->slopes[k]);
        free(net->previous_slopes[k]);
        free(net->previous_steps[k]);
        free(net->error_terms[k]);
    }
    memset(net, 0, sizeof *net);
}

/* The hand-written loop with the activation given; always inlined with a
 * constant function, so that each peer is the loop with its own sigmoid. */
static inline __attribute__((always_inline)) const double *run_loop_with(peer_net *net, const double *input,
                                                                          double (*activation)(double)) {
    memcpy(net->values[0], input, net->sizes[0] * sizeof(double));
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const uint32_t in = net->sizes[k - 1] + 1, out = net->sizes[k];
        const double *x = net->values[k - 1];
        const double *w = net->weights[k];
        double *y = net->values[k];
        /* Weights are stored row after row, so advancing w by in, bias included, lands on the next
           neuron's first weight. */
        for (uint32_t n = 0; n < out; ++n, w += in) {
            double sum = 0.0;
            for (uint32_t j = 0; j < in; ++j) sum += w[j] * x[j];
            y[n] = activation(sum);
        }
    }
    /* The result points into the net itself: it must not be freed, and the next pass overwrites
       it. */
    return net->values[net->num_layers - 1];
}

const double *peer_run_loop(peer_net *net, const double *input) { return run_loop_with(net, input, sigmoid); }

const double *peer_run_sparse(peer_net *net, const double *input) {
    memcpy(net->values[0], input, net->sizes[0] * sizeof(double));
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const double *x = net->values[k - 1];
        const double *w = net->weights[k];
        const uint32_t *start = net->row_start[k];
        const uint32_t *source = net->source[k];
        double *y = net->values[k];
        for (uint32_t n = 0; n < net->sizes[k]; ++n) {
            double sum = 0.0;
            /* Weights and sources share the index j, so both arrays must keep the order in which
               peer_net_create() filled them. */
            for (uint32_t j = start[n]; j < start[n + 1]; ++j) sum += w[j] * x[source[j]];
            y[n] = sigmoid(sum);
        }
    }
    return net->values[net->num_layers - 1];
}

const double *peer_run_shortcut(peer_net *net, const double *input) {
    memcpy(net->values[0], input, net->sizes[0] * sizeof(double));
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const double *w = net->weights[k];
        double *y = net->values[k];
        for (uint32_t n = 0; n < net->sizes[k]; ++n) {
            double sum = 0.0;
            /* Written as e + 1 < k because k - 2 would wrap around in unsigned arithmetic at k =
               1, where there are no earlier layers to add. */
            for (uint32_t e = 0; e + 1 < k; ++e) { /* every earlier layer, no bias */
                const double *x = net->values[e];
                for (uint32_t j = 0; j < net->sizes[e]; ++j) sum += *w++ * x[j];
            }
            const double *x = net->values[k - 1];
            /* The bound is inclusive to take in the bias slot of the layer directly before. Here w
               has walked through exactly row_length[k] weights per neuron, so it is never reset
               inside the layer. */
            for (uint32_t j = 0; j <= net->sizes[k - 1]; ++j) sum += *w++ * x[j];
            y[n] = sigmoid(sum);
        }
    }
    return net->values[net->num_layers - 1];
}

const double *peer_run_dgemv(peer_net *net, const double *input) {
    memcpy(net->values[0], input, net->sizes[0] * sizeof(double));
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const int in = (int)net->sizes[k - 1] + 1, out = (int)net->sizes[k];
        double *y = net->values[k];
        /* With beta 0.0 the old contents of y don't enter the result. BLAS writes the out raw sums
           into values[k], where the sigmoid then replaces them in place, and the bias slot behind
           them is left alone. */
        cblas_dgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0, net->weights[k], in, net->values[k - 1], 1, 0.0, y,
                    1);
        for (int n = 0; n < out; ++n) y[n] = sigmoid(y[n]);
    }
    return net->values[net->num_layers - 1];
}

#define PEER_TABLE_SIZE 4096
#define PEER_TABLE_RANGE 8.0

void peer_sigmoids(const double *x, double *y, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) y[i] = sigmoid(x[i]);
}

/* A compiler vector type of eight doubles. On a target with narrower registers the compiler splits
   its operations into several. */
typedef double peer_f64x8 __attribute__((vector_size(64)));

double peer_read_doubles(const double *x, uint64_t n) {
    peer_f64x8 a = {0}, b = {0};
    for (uint64_t i = 0; i + 16 <= n; i += 16) {
        peer_f64x8 u, v;
        /* Loading through memcpy puts no alignment demand on x, which a cast to the vector pointer
           type would. The two separate sums let the additions of each half proceed without waiting
           for the other. */
        memcpy(&u, x + i, sizeof u);
        memcpy(&v, x + i + 8, sizeof v);
        a += u;
        b += v;
    }
    a += b;
    double s = 0.0;
    for (int l = 0; l < 8; ++l) s += a[l];
    return s;
}

static double sigmoid_table[PEER_TABLE_SIZE];

static void fill_sigmoid_table(void) {
    /* The last entry doubles as the "filled" mark: static storage starts at 0.0, and a computed
       sigmoid near +8 is close to 1. It is also the last one the loop writes. */
    if (sigmoid_table[PEER_TABLE_SIZE - 1] != 0.0) return;
    for (int i = 0; i < PEER_TABLE_SIZE; ++i)
        sigmoid_table[i] = sigmoid(-PEER_TABLE_RANGE + (2.0 * PEER_TABLE_RANGE) * i / PEER_TABLE_SIZE);
}

static double table_sigmoid(double sum) {
    /* Maps -8..8 to 0..4096, or 256 entries per unit. A sum of 0 gives 2048, the entry computed
       from exactly 0, which holds 0.5. */
    const double scaled = (sum + PEER_TABLE_RANGE) * (PEER_TABLE_SIZE / (2.0 * PEER_TABLE_RANGE));
    /* The negated test also catches NaN, which fails every comparison. Together with the upper
       check it ensures that the cast to int sees only values inside the table. */
    if (!(scaled >= 0.0)) return sigmoid_table[0];
    if (scaled >= PEER_TABLE_SIZE - 1) return sigmoid_table[PEER_TABLE_SIZE - 1];
    return sigmoid_table[(int)scaled];
}

const double *peer_run_table_loop(peer_net *net, const double *input) {
    fill_sigmoid_table();
    return run_loop_with(net, input, table_sigmoid);
}

const double *peer_run_batch_dgemm(peer_net *net, const double *inputs, uint32_t count, double *scratch) {
    uint32_t widest = 0;
    for (uint32_t k = 0; k < net->num_layers; ++k)
        if (net->sizes[k] > widest) widest = net->sizes[k];
    double *x = scratch;
    /* Scratch is split into two halves, each large enough for count rows of the widest layer plus
       its bias. The layers alternate between them as source and target. */
    double *y = scratch + (size_t)count * (widest + 1);
    const uint32_t n0 = net->sizes[0];
    for (uint32_t p = 0; p < count; ++p) {
        memcpy(x + (size_t)p * (n0 + 1), inputs + (size_t)p * n0, n0 * sizeof(double));
        x[(size_t)p * (n0 + 1) + n0] = 1.0;
    }
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const int in = (int)net->sizes[k - 1] + 1, out = (int)net->sizes[k];
        /* A hidden layer's rows get one extra column, so that its output can serve directly as the
           next input with a bias. The last layer is packed tightly: for 64-128-10 the row strides
           are 65, 129 and 10. */
        const int ld = k + 1 < net->num_layers ? out + 1 : out;
        /* Computes x (count by in) times the transposed weights (in by out). One row per input
           comes out, so each input's activations are contiguous. */
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, (int)count, out, in, 1.0, x, in, net->weights[k], in,
                    0.0, y, ld);
        for (uint32_t p = 0; p < count; ++p) {
            double *row = y + (size_t)p * ld;
            for (int n = 0; n < out; ++n) row[n] = sigmoid(row[n]);
            /* dgemm leaves the extra column untouched, so the bias must be set for each row before
               the next layer reads it. */
            if (ld > out) row[out] = 1.0;
        }
        double *t = x;
        x = y;
        y = t;
    }
    /* After the final swap x is the half written last. With three layers that is the start of
       scratch again, with two layers the second half. */
    return x;
}

/* Output error terms of one pair, (desired - actual) times the sigmoid's
 * derivative; returns the pair's squared error. */
static double output_error(peer_net *net, const double *desired) {
    const uint32_t last = net->num_layers - 1;
    const double *y = net->values[last];
    double *e = net->error_terms[last];
    double squared = 0.0;
    for (uint32_t n = 0; n < net->sizes[last]; ++n) {
        const double diff = desired[n] - y[n];
        squared += diff * diff;
        /* Since diff is desired minus actual, the term points downhill and the weight updates add
           it. For a desired 1.0 and an output of 0.5, diff is 0.5, the squared error 0.25 and the
           term 0.5 * 0.5 * 0.5 = 0.125. */
        e[n] = diff * 2.0 * kSteepness * y[n] * (1.0 - y[n]);
    }
    return squared;
}

/* Carries the error terms back to every hidden layer. */
static void back_propagate(peer_net *net) {
    /* Stops at k = 2 because the input layer needs no error terms. A two-layer net skips the loop
       entirely. */
    for (uint32_t k = net->num_layers - 1; k >= 2; --k) {
        const uint32_t in = net->sizes[k - 1] + 1;
        double *below = net->error_terms[k - 1];
        /* The sums below accumulate over all neurons of layer k, so leftovers of the previous pair
           must be cleared first. */
        memset(below, 0, in * sizeof(double));
        const double *w = net->weights[k];
        for (uint32_t n = 0; n < net->sizes[k]; ++n, w += in) {
            const double e = net->error_terms[k][n];
            for (uint32_t j = 0; j < in; ++j) below[j] += w[j] * e;
        }
        const double *y = net->values[k - 1];
        /* This runs over the bias slot too, where y is 1.0, so the factor 1 - y turns its term
           into 0. */
        for (uint32_t j = 0; j < in; ++j) below[j] *= 2.0 * kSteepness * y[j] * (1.0 - y[j]);
    }
}

double peer_epoch_incremental(peer_net *net, const double *inputs, const double *outputs, uint32_t num_data,
                              double learning_rate) {
    const uint32_t num_input = net->sizes[0], num_output = net->sizes[net->num_layers - 1];
    double squared = 0.0;
    for (uint32_t p = 0; p < num_data; ++p) {
        peer_run_loop(net, inputs + (uint64_t)p * num_input);
        squared += output_error(net, outputs + (uint64_t)p * num_output);
        back_propagate(net);
        /* Weights change only after back_propagate() has finished for all layers, since it reads
           the same weights that the forward pass used. The next pair then runs on the updated
           ones. */
        for (uint32_t k = 1; k < net->num_layers; ++k) {
            const uint32_t in = net->sizes[k - 1] + 1;
            const double *x = net->values[k - 1];
            double *w = net->weights[k];
            for (uint32_t n = 0; n < net->sizes[k]; ++n, w += in) {
                const double delta = learning_rate * net->error_terms[k][n];
                for (uint32_t j = 0; j < in; ++j) w[j] += delta * x[j];
            }
        }
    }
    return squared / ((double)num_data * num_output);
}

/* Must run before the first RPROP epoch: peer_net_create() leaves the steps at 0, and a zero step
   stays zero when multiplied by 1.2. The weights are not touched, so training goes on from where
   they are. */
void peer_reset_rprop(peer_net *net) {
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const uint64_t count = (uint64_t)net->row_length[k] * net->sizes[k];
        for (uint64_t i = 0; i < count; ++i) {
            net->slopes[k][i] = 0.0;
            net->previous_slopes[k][i] = 0.0;
            net->previous_steps[k][i] = 0.1;
        }
    }
}

double peer_epoch_rprop(peer_net *net, const double *inputs, const double *outputs, uint32_t num_data) {
    const uint32_t num_input = net->sizes[0], num_output = net->sizes[net->num_layers - 1];
    double squared = 0.0;
    for (uint32_t p = 0; p < num_data; ++p) {
        peer_run_loop(net, inputs + (uint64_t)p * num_input);
        squared += output_error(net, outputs + (uint64_t)p * num_output);
        back_propagate(net);
        for (uint32_t k = 1; k < net->num_layers; ++k) {
            const uint32_t in = net->sizes[k - 1] + 1;
            const double *x = net->values[k - 1];
            double *slope = net->slopes[k];
            for (uint32_t n = 0; n < net->sizes[k]; ++n, slope += in) {
                const double e = net->error_terms[k][n];
                /* Adds to slopes that start at zero, either from the reset or from the end of the
                   previous epoch. The weights stay fixed during the whole pass over the pairs. */
                for (uint32_t j = 0; j < in; ++j) slope[j] += e * x[j];
            }
        }
    }
    for (uint32_t k = 1; k < net->num_layers; ++k) {
        const uint64_t count = (uint64_t)net->row_length[k] * net->sizes[k];
        double *w = net->weights[k], *slope = net->slopes[k];
        double *previous = net->previous_slopes[k], *step = net->previous_steps[k];
        for (uint64_t i = 0; i < count; ++i) {
            /* The sign of the product tells whether the slope kept its direction since the last
               epoch. It is 0 in the first epoch after a reset and the step is then used unchanged. */
            const double product = previous[i] * slope[i];
            double s = step[i];
            if (product > 0.0) {
                s = fmin(s * 1.2, 50.0);
            } else if (product < 0.0) {
                /* A changed sign means that the last step jumped over a minimum. The step is
                   halved and the slope zeroed, so the weight rests this epoch and the next product
                   is 0. A step of 0.1 grows to 0.12 on agreement, then falls to 0.06 on a flip. */
                s = fmax(s * 0.5, 1e-6);
                slope[i] = 0.0;
            }
            if (slope[i] > 0.0)
                w[i] += s;
            else if (slope[i] < 0.0)
                w[i] -= s;
            step[i] = s;
            /* The slope is saved before it is cleared, and after any zeroing above, so the next
               epoch compares against what was really applied. */
            previous[i] = slope[i];
            slope[i] = 0.0;
        }
    }
    return squared / ((double)num_data * num_output);
}

uint64_t peer_read_train_file(const char *path, int fixed, double **values) {
    *values = NULL;
    FILE *file = fopen(path, "r");
    if (file == NULL) return 0;
    unsigned num_data, num_input, num_output;
    if (fscanf(file, "%u %u %u\n", &num_data, &num_input, &num_output) != 3) {
        fclose(file);
        return 0;
    }
    const uint64_t count = (uint64_t)num_data * (num_input + num_output);
    /* malloc(0) may return NULL, which would look like a failed allocation. A header with no pairs
       therefore yields a buffer and a count of 0, and the caller still has to free it. */
    double *v = malloc((count ? count : 1) * sizeof(double));
    if (v == NULL) {
        fclose(file);
        return 0;
    }
    for (uint64_t i = 0; i < count; ++i) {
        int ok;
        if (fixed) {
            int raw;
            ok = fscanf(file, "%d ", &raw) == 1;
            /* Fixed-point integers are stored as they stand, without dividing by the multiplier. */
            v[i] = raw;
        } else {
            ok = fscanf(file, "%le ", &v[i]) == 1;
        }
        if (!ok) {
            /* *values is still NULL on this path, so a caller that frees it after a failure does
               no harm. */
            free(v);
            fclose(file);
            return 0;
        }
    }
    fclose(file);
    *values = v;
    return count;
}

int peer_write_train_file(const char *path, int fixed, const double *values, uint32_t num_data, uint32_t num_input,
                          uint32_t num_output) {
    FILE *file = fopen(path, "w");
    if (file == NULL) return -1;
    fprintf(file, "%u %u %u\n", num_data, num_input, num_output);
    for (uint32_t p = 0; p < num_data; ++p) {
        for (uint32_t line = 0; line < 2; ++line) {
            const uint32_t count = line == 0 ? num_input : num_output;
            for (uint32_t i = 0; i < count; ++i) {
                if (fixed)
                    fprintf(file, "%d ", (int)*values++);
                else
                    fprintf(file, "%f ", *values++);
            }
            fputc('\n', file);
        }
    }
    /* Buffered output may reach the disk only at the close, so a full disk can show up here and
       not in the fprintf calls. */
    return fclose(file) == 0 ? 0 : -1;
}

const char *peer_blas_core(void) { return openblas_get_corename(); }

/* Keeps the BLAS passes on one core, as the plain C loops are. */
void peer_blas_single_thread(void) { openblas_set_num_threads(1); }
