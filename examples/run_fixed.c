/* Demo, fixed-point half: loads the network and test pairs that the floating
 * half converted, runs them with integer arithmetic only and sets the result
 * beside the floating one.
 *
 *   run_fixed OUTPUT_DIR [--check]
 *
 * With --check the program fails when the fixed-point accuracy or error is
 * not close to the floating one. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelk.h"

#define SET "digits"

int main(int argc, char **argv) {
    char path[1024];
    pelk_network *net;
    pelk_train_data *test;
    double float_right, right, error_gap;
    float float_error, error;
    int float_decimal_point, check = argc == 3 && strcmp(argv[2], "--check") == 0;
    unsigned correct = 0;
    FILE *result;

    if (argc != 2 && !check) {
        fprintf(stderr, "usage: %s OUTPUT_DIR [--check]\n", argv[0]);
        return 2;
    }
    snprintf(path, sizeof path, "%s/floating_result.txt", argv[1]);
    result = fopen(path, "r");
    if (result == NULL || fscanf(result, "%lf %f %d", &float_right, &float_error, &float_decimal_point) != 3) {
        fprintf(stderr, "%s: no floating result in %s\n", argv[0], path);
        return 1;
    }
    fclose(result);

    snprintf(path, sizeof path, "%s/%s_fixed.net", argv[1], SET);
    net = pelk_create_from_file(path);
    snprintf(path, sizeof path, "%s/%s_fixed.test", argv[1], SET);
    test = pelk_read_train_from_file(path);
    if (net == NULL || test == NULL) return 1;

    /* Raw integers throughout: the largest output and the error need no
     * conversion to real numbers. */
    pelk_reset_MSE(net);
    for (unsigned i = 0; i < test->num_data; ++i) {
        const pelk_value *out = pelk_test(net, test->inputs[i], test->outputs[i]);
        unsigned best = 0, truth = 0;
        for (unsigned j = 1; j < test->num_output; ++j) {
            if (out[j] > out[best]) best = j;
            if (test->outputs[i][j] > test->outputs[i][truth]) truth = j;
        }
        correct += best == truth;
    }
    right = test->num_data == 0 ? 0.0 : (double)correct / test->num_data;
    error = pelk_get_MSE(net);

    printf("Fixed point (decimal point %u, multiplier %u): %5.1f %% right, mean square error %.6f\n",
           pelk_get_decimal_point(net), pelk_get_multiplier(net), 100.0 * right, (double)error);
    printf("\n                 accuracy   mean square error\n");
    printf("floating point    %5.1f %%   %.6f\n", 100.0 * float_right, (double)float_error);
    printf("fixed point       %5.1f %%   %.6f\n", 100.0 * right, (double)error);

    pelk_destroy(net);
    pelk_destroy_train(test);

    /* The stepwise sigmoid and the rounding of weights and inputs cost a
     * little; more than a few pairs or a few per cent of error is a fault. */
    error_gap = fabs((double)error - (double)float_error);
    if (check && (fabs(right - float_right) > 0.02 || error_gap > 0.01 + 0.1 * (double)float_error)) {
        fprintf(stderr, "%s: fixed point is not close to floating point\n", argv[0]);
        return 1;
    }
    return 0;
}
