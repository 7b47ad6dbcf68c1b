// The subcommands. Each takes its own argument vector (argv[0] is the
// subcommand's name) and returns the exit status.
#pragma once

namespace tool {

int run_info(int argc, char **argv);
int run_run(int argc, char **argv);
int run_test(int argc, char **argv);
#ifndef PELK_FIXED
int run_train(int argc, char **argv);
int run_convert(int argc, char **argv);
int run_data(int argc, char **argv);
int run_export(int argc, char **argv);
#endif

}  // namespace tool
