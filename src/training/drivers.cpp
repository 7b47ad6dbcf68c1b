// Training drivers: epoch after epoch until the error is low enough, the
// epochs are used up or the caller's progress function says stop.

#include <cstdint>
#include <cstdio>

#include "files/train_data_file.hpp"
#include "common/allocation.hpp"
#include "training/training.hpp"

namespace {

bool report_due(uint32_t epoch, uint32_t max_epochs, uint32_t epochs_between_reports, float error,
                float desired_error) {
    if (epochs_between_reports == 0) return false;
    return epoch % epochs_between_reports == 0 || epoch == max_epochs || epoch == 1 || error < desired_error;
}

}  // namespace

void pelk_train_on_data_callback(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                                 uint32_t epochs_between_reports, float desired_error,
                                 pelk_report_callback callback) {
    // A set of another shape would make every epoch read past its vectors.
    if (!pelk_check_train_shape(net, data)) return;

    if (epochs_between_reports != 0 && callback == nullptr)
        std::printf("Max epochs %8d. Desired error: %.10f\n", static_cast<int>(max_epochs),
                    static_cast<double>(desired_error));

    // Every run starts the adaptive algorithms from fresh step sizes.
    if (net->training_algorithm == PELK_TRAIN_RPROP || net->training_algorithm == PELK_TRAIN_QUICKPROP)
        pelk_prepare_training_arrays(net);

    // The loop leaves at max_epochs before the counter steps past it, so that
    // the largest count cannot wrap around.
    for (uint32_t epoch = 1; epoch <= max_epochs; ++epoch) {
        const float error = pelk_train_epoch(net, data);
        if (report_due(epoch, max_epochs, epochs_between_reports, error, desired_error)) {
            if (callback == nullptr) {
                std::printf("Epochs     %8d. Current error: %.10f\n", static_cast<int>(epoch),
                            static_cast<double>(error));
            } else if (callback(epoch, error) == -1) {
                break;
            }
        }
        if (error < desired_error) break;
        if (epoch == max_epochs) break;
    }
}

void pelk_train_on_data(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                        uint32_t epochs_between_reports, float desired_error) {
    pelk_train_on_data_callback(net, data, max_epochs, epochs_between_reports, desired_error, nullptr);
}

void pelk_train_on_file_callback(pelk_network *net, const char *filename, uint32_t max_epochs,
                                 uint32_t epochs_between_reports, float desired_error,
                                 pelk_report_callback callback) {
    pelk_error_code code = PELK_E_NONE;
    pelk_train_data *data = pelk::files::read_train_from_file(filename, &code);
    if (data == nullptr) {
        // The reader has written its error line already; the network only
        // records the code, so that the caller can tell nothing was trained.
        // A text left from an earlier error would no longer match the code.
        net->error.error_code = code;
        pelk::release(net->error.error_text);
        net->error.error_text = nullptr;
        return;
    }
    pelk_train_on_data_callback(net, data, max_epochs, epochs_between_reports, desired_error, callback);
    pelk_destroy_train(data);
}

void pelk_train_on_file(pelk_network *net, const char *filename, uint32_t max_epochs,
                        uint32_t epochs_between_reports, float desired_error) {
    pelk_train_on_file_callback(net, filename, max_epochs, epochs_between_reports, desired_error, nullptr);
}
