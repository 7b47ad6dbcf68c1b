/* Uses a shared deliverable through its exported C interface only, compiled
 * as strict C11: create, run, read parameters, report errors, destroy. */
#include <stdio.h>
#include <stdlib.h>

#include "pelk.h"

static int failures = 0;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    pelk_network *net = pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u);
    pelk_value input[2];
    pelk_value *output;
    pelk_train_data *data;
    char *text;

    check(net != NULL, "create a 2-3-1 network");
    /* The calls below need a real network, so this failure ends the run instead of only being
       counted. */
    if (net == NULL) return 1;
    check(pelk_get_num_input(net) == 2, "two inputs");
    check(pelk_get_num_output(net) == 1, "one output");
    /* 2 + 3 + 1 gives six, and the input and hidden layers each add one more source neuron, which
       also explains the 13 connections. */
    check(pelk_get_total_neurons(net) == 8, "eight neurons");
    check(pelk_get_total_connections(net) == 13, "thirteen connections");
    check(pelk_get_training_algorithm(net) == PELK_TRAIN_RPROP, "RPROP by default");

    input[0] = 0;
    input[1] = 0;
    output = pelk_run(net, input);
    check(output != NULL, "run gives outputs");

    /* An error on a record: a file that cannot be written. */
    pelk_set_error_log((pelk_error_record *)net, NULL);
    pelk_save(net, "/nonexistent-folder/net.net");
    /* The cast relies on the error record being the first member of the network, so this is the
       same record as &net->error below. */
    check(pelk_get_errno((pelk_error_record *)net) == PELK_E_OPEN_CONFIG_WRITE, "save error recorded");
    /* Fetching the text resets the code, so the code has to be checked before this call; the text
       then belongs to the caller, who frees it. */
    text = pelk_get_errstr(&net->error);
    check(text != NULL, "error text handed out");
    free(text);
    check(pelk_get_errno(&net->error) == PELK_E_NONE, "errstr clears the code");

    data = pelk_read_train_from_file("/nonexistent-folder/train.data");
    check(data == NULL, "missing training data file");
    /* data is expected to be NULL here, so this also exercises destroying a null set, as the later
       pelk_destroy(NULL) does for networks. */
    pelk_destroy_train(data);

#ifdef PELK_FIXED
    check(pelk_get_multiplier(net) == 256, "default multiplier");
#endif
    pelk_destroy(net);
    pelk_destroy(NULL);
    if (failures == 0) printf("C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
