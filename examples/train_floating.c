/* Demo, floating half: trains a network on a bundled data set, reports its
 * accuracy on the held-out pairs, and converts network and test pairs for the
 * fixed-point library.
 *
 *   train_floating DATASETS_DIR OUTPUT_DIR
 *
 * Writes to OUTPUT_DIR: digits.net (floating form), digits_fixed.net and
 * digits_fixed.test (fixed-point form, same decimal point) and
 * floating_result.txt (accuracy, error and decimal point, read by the
 * fixed-point half). */
#include <stdio.h>
#include <stdlib.h>

#include "pelk.h"

#define SET "digits"
#define HIDDEN 30u
#define EPOCHS 70u

/* Share of pairs whose largest output is the true class. */
static double accuracy(pelk_network *net, const pelk_train_data *data) {
    unsigned right = 0;
    for (unsigned i = 0; i < data->num_data; ++i) {
        const pelk_value *out = pelk_run(net, data->inputs[i]);
        unsigned best = 0, truth = 0;
        for (unsigned j = 1; j < data->num_output; ++j) {
            if (out[j] > out[best]) best = j;
            if (data->outputs[i][j] > data->outputs[i][truth]) truth = j;
        }
        right += best == truth;
    }
    return data->num_data == 0 ? 0.0 : (double)right / data->num_data;
}

static pelk_train_data *read_set(const char *dir, const char *suffix) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s.%s", dir, SET, suffix);
    return pelk_read_train_from_file(path);
}

int main(int argc, char **argv) {
    char path[1024], fixed_net[1024];
    pelk_train_data *train, *test;
    pelk_network *net;
    int32_t decimal_point;
    double right;
    float error;
    FILE *result;

    if (argc != 3) {
        fprintf(stderr, "usage: %s DATASETS_DIR OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    train = read_set(argv[1], "train");
    test = read_set(argv[1], "test");
    if (train == NULL || test == NULL) return 1;

    net = pelk_create(1.0f, 0.7f, 3, train->num_input, HIDDEN, train->num_output);
    if (net == NULL) return 1;
    printf("Training a %u-%u-%u network on %u pairs of %s (RPROP).\n", train->num_input, HIDDEN,
           train->num_output, train->num_data, SET);
    pelk_train_on_data(net, train, EPOCHS, 10, 0.0f);

    right = accuracy(net, test);
    error = pelk_test_data(net, test);
    printf("Floating point: %5.1f %% of %u test pairs right, mean square error %.6f\n", 100.0 * right,
           test->num_data, (double)error);

    snprintf(path, sizeof path, "%s/%s.net", argv[2], SET);
    pelk_save(net, path);
    snprintf(fixed_net, sizeof fixed_net, "%s/%s_fixed.net", argv[2], SET);
    decimal_point = pelk_save_to_fixed(net, fixed_net);
    if (decimal_point < 0) return 1;
    snprintf(path, sizeof path, "%s/%s_fixed.test", argv[2], SET);
    pelk_save_train_to_fixed(test, path, (uint32_t)decimal_point);
    printf("Saved the network in fixed point with decimal point %d.\n", (int)decimal_point);

    snprintf(path, sizeof path, "%s/floating_result.txt", argv[2]);
    result = fopen(path, "w");
    if (result == NULL) return 1;
    fprintf(result, "%.6f %.9g %d\n", right, (double)error, (int)decimal_point);
    fclose(result);

    pelk_destroy(net);
    pelk_destroy_train(train);
    pelk_destroy_train(test);
    return 0;
}
