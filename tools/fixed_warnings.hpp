// The library's warning lines (an input beyond -1..1 in fixed point, one
// line per value) taken off standard output and summed up once on standard
// error: how many values were out of range and the worst one.
#pragma once

#include <cstdio>

namespace tool {

class FixedWarnings {
  public:
    FixedWarnings();
    ~FixedWarnings();
    FixedWarnings(const FixedWarnings &) = delete;
    FixedWarnings &operator=(const FixedWarnings &) = delete;
    // Prints the summary of the lines gathered so far (nothing when there
    // were none) and starts afresh.
    void report();

  private:
    FILE *previous_ = nullptr;
    FILE *stream_ = nullptr;
    char *buffer_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tool
