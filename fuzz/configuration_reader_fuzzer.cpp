// The network configuration file reader, in the configuration it is built
// for. The input is the file. A file that loads must give a network that
// keeps every invariant; it is then run, tested, printed, trained (floating
// configuration), saved and loaded again. The run's data and settings come
// from the file's bytes, so that every input is replayed exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exercise.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::silence_standard_output();
    pelk_set_random_seed(1);

    FILE *in = fuzz::input_stream(data, size);
    pelk_network *net = pelk_create_from_stream(in, "fuzz.net");
    std::fclose(in);
    if (net == nullptr) return 0;

    // The data for the run: the file's bytes from the end backwards.
    std::vector<uint8_t> reversed(data, data + size);
    std::reverse(reversed.begin(), reversed.end());
    fuzz::Choices choices(reversed.data(), reversed.size());
    fuzz::exercise_network(net, choices);
    pelk_destroy(net);
    return 0;
}
