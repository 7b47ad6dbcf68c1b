/*
 * Trains a small network on the exclusive or, saves it, loads it back and
 * runs it. Also writes the network and its data in fixed-point form for
 * fixed_run.c. Links the floating library (pelkdoubleMT).
 *
 *   xor [FOLDER]   files go to FOLDER (default: the current folder)
 */
#include <stdio.h>
#include <string.h>

#include "pelk.h"

static const pelk_value inputs[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
static const pelk_value outputs[4] = {-1, 1, 1, -1};

static void path_in(char *path, size_t size, const char *folder, const char *name) {
    snprintf(path, size, "%s/%s", folder, name);
}

/* A training data file: a header "pairs inputs outputs", then each pair's
 * inputs and outputs on lines of their own. */
static int write_xor_data(const char *path) {
    FILE *file = fopen(path, "w");
    int i;
    if (file == NULL) return 0;
    fprintf(file, "4 2 1\n");
    for (i = 0; i < 4; ++i) fprintf(file, "%g %g\n%g\n", inputs[i][0], inputs[i][1], outputs[i]);
    return fclose(file) == 0;
}

/* Whether every output has the sign of its desired output. */
static int all_right(pelk_network *net) {
    int i, right = 1;
    for (i = 0; i < 4; ++i) {
        const pelk_value *out = pelk_run(net, inputs[i]);
        printf("  %2g xor %2g -> %9.6f\n", inputs[i][0], inputs[i][1], out[0]);
        if ((out[0] > 0) != (outputs[i] > 0)) right = 0;
    }
    return right;
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : ".";
    char data_path[1024], net_path[1024], fixed_net_path[1024], fixed_data_path[1024];
    pelk_network *net, *loaded;
    pelk_train_data *data;
    int attempt, right, decimal_point;

    path_in(data_path, sizeof data_path, folder, "xor.data");
    path_in(net_path, sizeof net_path, folder, "xor.net");
    path_in(fixed_net_path, sizeof fixed_net_path, folder, "xor_fixed.net");
    path_in(fixed_data_path, sizeof fixed_data_path, folder, "xor_fixed.data");
    if (!write_xor_data(data_path)) {
        fprintf(stderr, "xor: cannot write %s\n", data_path);
        return 1;
    }

    /* 2 inputs, 3 hidden neurons, 1 output; symmetric sigmoids for -1/1 data. */
    net = pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u);
    if (net == NULL) return 1;
    pelk_set_activation_function_hidden(net, PELK_SIGMOID_SYMMETRIC);
    pelk_set_activation_function_output(net, PELK_SIGMOID_SYMMETRIC);
    data = pelk_read_train_from_file(data_path);
    if (data == NULL) {
        pelk_destroy(net);
        return 1;
    }

    /* A rare unlucky start gets stuck; new weights get it going again. */
    for (attempt = 1; attempt <= 5; ++attempt) {
        pelk_train_on_data(net, data, 1000, 250, 0.0001f);
        if (pelk_test_data(net, data) < 0.01f) break;
        pelk_randomize_weights(net, -0.1, 0.1);
    }
    printf("trained: mean square error %f\n", pelk_get_MSE(net));

    pelk_save(net, net_path);
    decimal_point = pelk_save_to_fixed(net, fixed_net_path);
    pelk_destroy(net);
    if (decimal_point < 0) {
        pelk_destroy_train(data);
        return 1;
    }
    /* The data scaled with the network's decimal point, for fixed_run. */
    pelk_save_train_to_fixed(data, fixed_data_path, (uint32_t)decimal_point);
    pelk_destroy_train(data);
    printf("fixed point: decimal point %d\n", decimal_point);

    loaded = pelk_create_from_file(net_path);
    if (loaded == NULL) return 1;
    printf("loaded %s:\n", net_path);
    right = all_right(loaded);
    pelk_destroy(loaded);
    printf(right ? "xor: all four right\n" : "xor: wrong answers\n");
    return right ? 0 : 1;
}
