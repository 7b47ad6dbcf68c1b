/*
 * Trains the exclusive or from arrays in memory, with a fixed seed, twice,
 * and checks that both runs write the same network file byte for byte: a
 * seeded program gives the same network on every run and every machine.
 * Links the floating library (pelk::pelk, pelkdoubleMT), shared or static.
 *
 *   xor_arrays [FOLDER]   the two network files go to FOLDER (default: .)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelk.h"

static const pelk_value inputs[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
static const pelk_value outputs[4] = {-1, 1, 1, -1};

/* Trains a fresh 2-3-1 network from the arrays and saves it to path;
 * returns 1 when every output has the sign of its desired output. */
static int train_and_save(const char *path) {
    pelk_train_data *data = pelk_create_train_from_array(4, 2, inputs, 1, outputs);
    pelk_network *net;
    int i, right = 1;

    pelk_set_random_seed(2024);
    net = pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u);
    if (data == NULL || net == NULL) {
        fprintf(stderr, "xor_arrays: %s", pelk_get_last_errstr());
        pelk_destroy(net);
        pelk_destroy_train(data);
        return 0;
    }
    pelk_set_activation_function_hidden(net, PELK_SIGMOID_SYMMETRIC);
    pelk_set_activation_function_output(net, PELK_SIGMOID_SYMMETRIC);
    pelk_train_on_data(net, data, 1000, 0, 0.001f);
    for (i = 0; i < 4; ++i)
        if ((pelk_run(net, inputs + 2 * i)[0] > 0) != (outputs[i] > 0)) right = 0;
    pelk_save(net, path);
    if (pelk_get_errno(&net->error) != PELK_E_NONE) right = 0;
    pelk_destroy(net);
    pelk_destroy_train(data);
    return right;
}

/* The whole file, or NULL; *size receives its length. */
static char *contents(const char *path, long *size) {
    FILE *file = fopen(path, "rb");
    char *text;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) != 0 || (*size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return NULL;
    }
    text = malloc((size_t)*size + 1);
    if (text != NULL && fread(text, 1, (size_t)*size, file) != (size_t)*size) {
        free(text);
        text = NULL;
    }
    fclose(file);
    return text;
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : ".";
    char first_path[1024], second_path[1024];
    char *first, *second;
    long first_size = 0, second_size = 0;
    int same;

    printf("pelk %s\n", pelk_get_version());
    snprintf(first_path, sizeof first_path, "%s/xor_arrays_1.net", folder);
    snprintf(second_path, sizeof second_path, "%s/xor_arrays_2.net", folder);
    if (!train_and_save(first_path) || !train_and_save(second_path)) {
        fprintf(stderr, "xor_arrays: training or saving failed\n");
        return 1;
    }
    pelk_use_system_random();

    first = contents(first_path, &first_size);
    second = contents(second_path, &second_size);
    same = first != NULL && second != NULL && first_size == second_size &&
           memcmp(first, second, (size_t)first_size) == 0;
    printf("two seeded runs: %ld and %ld bytes, %s\n", first_size, second_size, same ? "identical" : "DIFFERENT");
    free(first);
    free(second);
    return same ? 0 : 1;
}
