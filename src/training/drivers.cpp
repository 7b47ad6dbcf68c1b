// Training drivers: epoch after epoch until the error is low enough, the
// epochs are used up or the caller's progress function says stop.

#include <cstdint>
#include <cstdio>

#include "common/message_stream.hpp"
#include "files/train_data_file.hpp"
#include "common/allocation.hpp"
#include "execution/packed_weights.hpp"
#include "training/batch_training.hpp"
#include "training/epochs.hpp"
#include "training/setup_check.hpp"

namespace {

bool report_due(uint32_t epoch, uint32_t max_epochs, uint32_t epochs_between_reports, float error,
                float desired_error) {
    if (epochs_between_reports == 0) return false;
    return epoch % epochs_between_reports == 0 || epoch == max_epochs || epoch == 1 || error < desired_error;
}

// The one epoch loop of every driver. report(epoch, error) is called when a
// report is due and returns false to stop; without a progress function the
// progress lines go to the message stream.
template <typename Report>
void train_epochs(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                  uint32_t epochs_between_reports, float desired_error, bool has_progress, Report report) {
    // The epochs, and whatever the caller's function does between them, as
    // one change of the weights: passes run between epochs do not pack
    // weights that the next epoch changes again.
    const pelk::execution::WeightsChanging changing(net);
    // A set of another shape would make every epoch read past its vectors.
    if (!pelk::training::check_train_shape(net, data)) return;
    // An algorithm outside the table would run every epoch without training.
    if (!pelk::training::check_training_algorithm(net)) return;
    // A refused combination or data set trains nothing, so no epoch runs.
    if (!pelk::training::check_train_setup(net, data)) return;

    FILE *out = has_progress ? nullptr : pelk::message_stream();
    if (epochs_between_reports != 0 && out != nullptr)
        std::fprintf(out, "Max epochs %8d. Desired error: %.10f\n", static_cast<int>(max_epochs),
                     static_cast<double>(desired_error));

    // Every run starts the adaptive algorithms from fresh step sizes.
    if (net->training_algorithm == PELK_TRAIN_RPROP || net->training_algorithm == PELK_TRAIN_QUICKPROP ||
        net->training_algorithm == PELK_TRAIN_ADAM)
        pelk::training::prepare_training_arrays(net);

    // The loop leaves at max_epochs before the counter steps past it, so that
    // the largest count cannot wrap around.
    for (uint32_t epoch = 1; epoch <= max_epochs; ++epoch) {
        const float error = pelk_train_epoch(net, data);
        if (report_due(epoch, max_epochs, epochs_between_reports, error, desired_error)) {
            if (!has_progress) {
                if (out != nullptr)
                    std::fprintf(out, "Epochs     %8d. Current error: %.10f\n", static_cast<int>(epoch),
                                 static_cast<double>(error));
            } else if (!report(epoch, error)) {
                break;
            }
        }
        if (error < desired_error) break;
        if (epoch == max_epochs) break;
    }
}

}  // namespace

void pelk_train_on_data_callback(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                                 uint32_t epochs_between_reports, float desired_error,
                                 pelk_report_callback callback) {
    train_epochs(net, data, max_epochs, epochs_between_reports, desired_error, callback != nullptr,
                 [callback](uint32_t epoch, float error) { return callback(epoch, error) != -1; });
}

void pelk_train_on_data_progress(pelk_network *net, const pelk_train_data *data, uint32_t max_epochs,
                                 uint32_t epochs_between_reports, float desired_error,
                                 pelk_progress_function progress, void *user_data) {
    train_epochs(net, data, max_epochs, epochs_between_reports, desired_error, progress != nullptr,
                 [=](uint32_t epoch, float error) { return progress(net, data, epoch, error, user_data) != -1; });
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
