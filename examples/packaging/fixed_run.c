/*
 * Runs a converted network on converted data with integer arithmetic only:
 * no floating-point type appears here. Links the fixed-point library
 * (pelkfixedMT), whose pelk_value is int32_t.
 *
 *   fixed_run NET.net DATA   both written in fixed-point form, for instance
 *                            by xor.c or by 'pelk convert --data'
 */
#include <stdio.h>

#include "pelk.h"

int main(int argc, char **argv) {
    pelk_network *net;
    pelk_train_data *data;
    uint32_t i, k, right = 0;
    int32_t multiplier, low, high, middle;

    if (argc != 3) {
        fprintf(stderr, "usage: fixed_run NET.net DATA\n");
        return 2;
    }
    net = pelk_create_from_file(argv[1]);
    if (net == NULL) return 1;
    data = pelk_read_train_from_file(argv[2]);
    if (data == NULL || data->num_input != pelk_get_num_input(net) || data->num_output != pelk_get_num_output(net)) {
        fprintf(stderr, "fixed_run: %s does not fit %s\n", argv[2], argv[1]);
        pelk_destroy_train(data);
        pelk_destroy(net);
        return 1;
    }

    /* Every raw value stands for itself divided by the multiplier. */
    multiplier = (int32_t)pelk_get_multiplier(net);
    printf("decimal point %u, multiplier %d\n", pelk_get_decimal_point(net), multiplier);

    /* An output is right when it lies on the same side of the middle of the
     * desired values (0 for -1/1 data, half the multiplier for 0/1 data). */
    low = high = data->num_data > 0 ? data->outputs[0][0] : 0;
    for (i = 0; i < data->num_data; ++i) {
        for (k = 0; k < data->num_output; ++k) {
            if (data->outputs[i][k] < low) low = data->outputs[i][k];
            if (data->outputs[i][k] > high) high = data->outputs[i][k];
        }
    }
    middle = low + (high - low) / 2;
    for (i = 0; i < data->num_data; ++i) {
        const pelk_value *out = pelk_run(net, data->inputs[i]);
        int ok = 1;
        printf("  pair %u:", i);
        for (k = 0; k < data->num_output; ++k) {
            const int32_t desired = data->outputs[i][k];
            printf(" %d (desired %d)", out[k], desired);
            if ((out[k] > middle) != (desired > middle)) ok = 0;
        }
        printf("\n");
        right += (uint32_t)ok;
    }
    printf("fixed_run: %u of %u right\n", right, data->num_data);
    k = data->num_data;
    pelk_destroy_train(data);
    pelk_destroy(net);
    return right == k ? 0 : 1;
}
