// A long run of incremental training on a small network, printing the
// resident memory as it goes: it must stay flat (nothing grows per epoch).
// Built and run by scripts/soak.sh under AddressSanitizer; not part of CI.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelk.h"

namespace {

long resident_kib() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

}  // namespace

int main(int argc, char **argv) {
    const unsigned long epochs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000ul;
    const double in[] = {0, 0, 0, 1, 1, 0, 1, 1};
    const double out[] = {0, 1, 1, 0};
    pelk_set_random_seed(7);
    pelk_train_data *data = pelk_create_train_from_array(4, 2, in, 1, out);
    pelk_network *net = pelk_create(1.0f, 0.7f, 3, 2u, 4u, 1u);
    if (data == nullptr || net == nullptr) return 1;
    pelk_set_training_algorithm(net, PELK_TRAIN_INCREMENTAL);
    long first = 0, peak = 0;
    float error = 0.0f;
    for (unsigned long e = 1; e <= epochs; ++e) {
        error = pelk_train_epoch(net, data);
        if (e == 1000 || e % (epochs / 10 == 0 ? 1 : epochs / 10) == 0) {
            const long now = resident_kib();
            if (e == 1000) first = now;
            if (now > peak) peak = now;
            std::printf("epoch %8lu  error %.8f  resident %ld KiB\n", e, static_cast<double>(error), now);
            std::fflush(stdout);
        }
    }
    std::printf("resident after 1000 epochs %ld KiB, largest %ld KiB, growth %ld KiB\n", first, peak, peak - first);
    pelk_destroy(net);
    pelk_destroy_train(data);
    return peak - first > 1024 ? 1 : 0;
}
