// The one reporter through which every failure of the library is recorded
// and written out.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk {

// Clears the code and text of a new record and points its log at standard
// error. Called once for every new network or training data set.
void init_error_record(pelk_error_record *errdat);

// Records the code (and its formatted message) on errdat, or, without a
// record, writes the error line to standard error only; either way it also
// becomes the calling thread's last error (pelk_get_last_errno). The extra
// arguments are those of the code's message: a file name for codes 1 to 6 and
// 8, two ints for code 7, a file name and a line number (int) for code 10, a
// description of the argument (a string) for code 15.
// The code is taken as the unsigned number it is: the parameter before the
// "..." must have the type an argument is promoted to, which an enumeration
// does not.
void report_error(pelk_error_record *errdat, uint32_t code_number, ...);

// Shorthands for the two record types.
inline pelk_error_record *errors_of(pelk_network *net) { return &net->error; }
inline pelk_error_record *errors_of(pelk_train_data *data) { return &data->error; }

// Functions that take a record as const still report on it: its error record
// is the caller's window on failures, not part of what such a function
// promises to leave unchanged. Every record is made by the library on the
// heap, never defined const, so writing through this is sound.
inline pelk_error_record *errors_of_const(const pelk_network *net) {
    return const_cast<pelk_error_record *>(&net->error);
}
inline pelk_error_record *errors_of_const(const pelk_train_data *data) {
    return const_cast<pelk_error_record *>(&data->error);
}

}  // namespace pelk
