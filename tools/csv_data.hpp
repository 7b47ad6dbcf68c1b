// pelk data import and export: training data from and to comma-separated
// values, the form spreadsheets and most programs write.
#pragma once

namespace tool {

int data_import(int argc, char **argv);
int data_export(int argc, char **argv);

}  // namespace tool
