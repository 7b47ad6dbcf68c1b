/* pelk_static.h: the static-linking-only part of the pelk interface.
 *
 * ======================================================================== *
 *  NOT PART OF THE PUBLIC INTERFACE. NOT INSTALLED. NO STABILITY PROMISE.   *
 * ======================================================================== *
 *
 * The functions below are compiled into every build of the library but
 * exported by none of the shared ones: they can be reached only by linking a
 * static build (the CMake targets pelk_static_double and pelk_static_fixed,
 * and their checked twins). They give the project's own programs -- the
 * command-line tools and the fuzzers -- what those need of the library's
 * internals and what the public interface does not offer: facts about the
 * activation functions, the conversion of a floating network to its
 * fixed-point form in memory, the fixed-point stepwise tables and a check of
 * a network record's invariants. They may change with any release.
 *
 * Include pelk.h first (or let this header do it); the same PELK_FIXED rule
 * applies. Every function is plain C and accepts no NULL record. */
#ifndef PELK_STATIC_H
#define PELK_STATIC_H

#include "pelk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Activation functions                                                     */
/* ------------------------------------------------------------------------ */

/* What the library knows about one activation function. */
typedef struct pelk_static_activation_facts {
    const char *name;         /* the enumerator's name: "PELK_SIGMOID" */
    int32_t symmetric;        /* 1: its range is -1 to 1; 0: 0 to 1 (or unbounded) */
    double lower, upper;      /* the limits of its range, in real units (linear: -inf, inf) */
    int32_t trainable;        /* back-propagation has a derivative for it */
    int32_t runs_floating;    /* the floating forward pass evaluates it */
    int32_t runs_fixed;       /* the fixed-point forward pass evaluates it */
    int32_t has_table;        /* it has a stepwise table (the sigmoids) */
    int32_t table_floating;   /* the floating pass evaluates it through that table */
    int32_t table_fixed;      /* the fixed-point pass evaluates it through that table */
    int32_t halves_error;     /* its output error is halved (twice the range) */
} pelk_static_activation_facts;

/* Fills *facts for function and returns 0, or returns -1 for a number that
 * names no activation function (*facts is then all zero, name NULL). */
int32_t pelk_static_activation_facts_of(uint32_t function, pelk_static_activation_facts *facts);

/* ------------------------------------------------------------------------ */
/* Fixed point                                                              */
/* ------------------------------------------------------------------------ */

/* The largest decimal point the fixed-point arithmetic is defined for (the
 * multiplier must stay a positive signed 32-bit number). */
#define PELK_STATIC_MAX_DECIMAL_POINT 30u

/* The stepwise table (breakpoints and results) that a fixed-point library
 * builds for a sigmoid (PELK_SIGMOID to PELK_SIGMOID_SYMMETRIC_STEPWISE) of
 * raw steepness steepness when it loads a network of this decimal point (0
 * to 30), in raw units. Compiled into both configurations. */
void pelk_static_fixed_stepwise_table(uint32_t function, int32_t steepness, uint32_t decimal_point,
                                      int32_t results[6], int32_t values[6]);

/* The header values of a network's fixed-point form. */
typedef struct pelk_static_fixed_form {
    uint32_t decimal_point;   /* what pelk_save_to_fixed chooses (and returns) */
    float connection_rate;    /* as the fixed-point file gives it back to a reader */
    int32_t steepness_hidden; /* raw steepness of the hidden and output layers */
    int32_t steepness_output;
} pelk_static_fixed_form;

/* The network in the fixed-point form that pelk_save_to_fixed writes,
 * without the file: the header values into *form and, when weights is not
 * NULL, all count = pelk_get_total_connections raw weights in the order of
 * the file. Loaded by a fixed-point library, that file gives a network of
 * exactly these numbers. Returns 0, or -1 when weights is not NULL and count
 * is any other number (nothing is written then). In the fixed-point
 * configuration the network's own numbers are given. */
int32_t pelk_static_to_fixed_form(const pelk_network *net, pelk_static_fixed_form *form, int32_t *weights,
                                  uint32_t count);

/* As pelk_static_to_fixed_form, with the given decimal point in place of
 * the one pelk_save_to_fixed chooses: any from 0 up to that one keeps every
 * weighted sum within 32 bits. Returns -1 (nothing written) for a decimal
 * point above it -- in the fixed-point configuration, for any but the
 * network's own -- or for a count that does not match. */
int32_t pelk_static_to_fixed_form_at(const pelk_network *net, uint32_t decimal_point, pelk_static_fixed_form *form,
                                     int32_t *weights, uint32_t count);

/* Writes the fixed-point network file that pelk_save_to_fixed_stream writes,
 * but with the given decimal point (the numbers of
 * pelk_static_to_fixed_form_at); with the decimal point that
 * pelk_save_to_fixed chooses, byte for byte the same text. Returns the
 * decimal point, or -1 for one that pelk_static_to_fixed_form_at refuses
 * (nothing written) or a stream that is NULL or fails (an error recorded on
 * net). */
int32_t pelk_static_save_to_fixed_stream_at(pelk_network *net, FILE *stream, uint32_t decimal_point);

/* Runs the fixed-point form of net -- *form and the raw weights that
 * pelk_static_to_fixed_form gives (or any others in that order) -- on one
 * set of raw inputs with the integer arithmetic of the fixed-point library:
 * its products, wrapping sums, stepwise tables and thresholds. The num_output
 * raw outputs are those a fixed-point library gives for the network file of
 * these numbers. scratch holds pelk_get_total_neurons(net) values. Returns 0,
 * or -1 (outputs untouched) when an activation function of net has no
 * fixed-point evaluation or form->decimal_point exceeds 30. Compiled into both
 * configurations; it writes no message for inputs beyond -1..1. */
int32_t pelk_static_run_fixed_form(const pelk_network *net, const pelk_static_fixed_form *form,
                                   const int32_t *weights, const int32_t *inputs, int32_t *outputs,
                                   int32_t *scratch);

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* Checks the invariants that every network the library hands out keeps:
 * layers that follow each other in the neuron block, counts that add up,
 * shares of the weight and source arrays that follow each other, sources in
 * earlier layers. Returns NULL when they hold, else a short description of
 * the first one broken. */
const char *pelk_static_check_network(const pelk_network *net);

#ifdef __cplusplus
}
#endif

#endif /* PELK_STATIC_H */
