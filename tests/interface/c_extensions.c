/* The extension functions through the exported C interface only, in C89 (no
 * line comments, declarations first): compiled as every C standard from C89 to
 * C2x with -pedantic -Werror, against both configurations. */
#include <stdio.h>
#include <string.h>

#include "pelk.h"

/* Failed checks only add to this count, so one run reports them all, and main turns it into the
   exit status at the end. */
static int failures = 0;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Two patterns of two inputs, stored row by row: pattern 1 is {2, 3} and its single output is
       6. */
    static const pelk_value inputs[4] = {0, 1, 2, 3};
    static const pelk_value outputs[2] = {5, 6};
    pelk_train_data *data;
    pelk_train_data *part;
    pelk_network *net;
    /* pelk_get_layer_array is given no length, so this array must have room for all three layers. */
    uint32_t layers[3];
    pelk_value weights[64];
    uint32_t sources[64];
    uint32_t targets[64];
    uint32_t count;

    check(strcmp(pelk_get_version(), PELK_VERSION_STRING) == 0, "version string");
    check(pelk_get_version_number() == PELK_VERSION_NUMBER, "version number");

    /* Clears the library-wide error first, so that the next two checks start from a known state. */
    pelk_reset_last_error();
    check(pelk_get_last_errno() == PELK_E_NONE, "no last error");
    check(pelk_get_last_errstr()[0] == '\0', "empty last error text");

    data = pelk_create_train_from_array(2, 2, inputs, 1, outputs);
    check(data != NULL, "data from arrays");
    if (data == NULL) return 1;
    check(data->inputs[1][1] == 3 && data->outputs[1][0] == 6, "values copied");
    /* Starts at pattern 1 and takes one pattern, so the subset's first input is inputs[2], which
       is 2. */
    part = pelk_subset_train_data(data, 1, 1);
    check(part != NULL && part->num_data == 1 && part->inputs[0][0] == 2, "subset");
    pelk_destroy_train(part);
    pelk_destroy_train(data);
    data = pelk_create_train(3, 1, 1);
    check(data != NULL && data->outputs[2][0] == 0, "empty set");
    pelk_destroy_train(data);

    /* The null stream stays set through pelk_print_parameters, so that call runs with no stream to
       write to; stdout is set again only afterwards. */
    pelk_set_message_stream(NULL);
    check(pelk_get_message_stream() == NULL, "message stream");
    pelk_set_random_seed(7);
    net = pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u);
    check(net != NULL, "create");
    if (net == NULL) return 1;
    pelk_print_parameters(net);
    pelk_set_message_stream(stdout);
    pelk_use_system_random();

    check(pelk_get_num_layers(net) == 3, "three layers");
    pelk_get_layer_array(net, layers);
    check(layers[0] == 2 && layers[1] == 3 && layers[2] == 1, "layer sizes");
    /* Each computed neuron has one more source than the layer before it has neurons: (2 + 1) * 3 +
       (3 + 1) * 1 = 13, well within the 64-entry buffers. */
    count = pelk_get_total_connections(net);
    check(count == 13, "thirteen connections");
    check(pelk_get_weights(net, weights, count) == 0, "get weights");
    check(pelk_get_connections(net, sources, targets, count) == 0, "get connections");
    /* Writes back the value just read, which relies on weights and connections being listed in the
       same order. */
    check(pelk_set_weight(net, sources[0], targets[0], weights[0]) == 0, "set weight");
    check(pelk_set_weights(net, weights, count) == 0, "set weights");
    pelk_set_error_log(&net->error, NULL);
    /* 12 values for 13 connections must be refused, with the code left both in the network's own
       record and in the library-wide last error. */
    check(pelk_set_weights(net, weights, count - 1) == -1, "wrong count refused");
    check(pelk_get_errno(&net->error) == PELK_E_INVALID_ARGUMENT, "invalid argument recorded");
    check(pelk_get_last_errno() == PELK_E_INVALID_ARGUMENT, "and last error");
    pelk_destroy(net);

    if (failures == 0) printf("C extensions: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
