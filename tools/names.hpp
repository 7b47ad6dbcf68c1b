// Names that the command line uses for the library's enumerations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pelk.h"
#include "pelk_static.h"

namespace tool {

// Activation functions by their short names ("sigmoid-symmetric"). The
// enumerator names ("PELK_SIGMOID_SYMMETRIC") and underscores are accepted
// too, in any case.
std::optional<pelk_activation_function> activation_by_name(const char *name);
const char *activation_name(pelk_activation_function function);
// What the library says of an activation function (all zero for a number
// that names none).
pelk_static_activation_facts activation_facts(uint32_t function);
// Whether back-propagation has a derivative for the function: without one a
// hidden layer reports an error on every pair and an output layer never
// learns.
bool activation_is_trainable(pelk_activation_function function);
// Whether the fixed-point forward pass can evaluate the function.
bool activation_runs_in_fixed_point(pelk_activation_function function);
// "linear, sigmoid, ..." for messages and help texts.
std::string trainable_activation_names();

std::optional<pelk_training_algorithm> algorithm_by_name(const char *name);
const char *algorithm_name(pelk_training_algorithm algorithm);

std::optional<pelk_train_error_function> error_function_by_name(const char *name);

}  // namespace tool
