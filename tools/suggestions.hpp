// "Did you mean": the nearest of the known words to a mistyped one.
#pragma once

#include <string>
#include <vector>

namespace tool {

// The known word nearest to `word` by edit distance, when it is near enough
// to be what was meant (at most a third of its letters off); else "".
std::string nearest_word(const std::string &word, const std::vector<std::string> &known);

// " (did you mean 'X'?)" or "".
std::string did_you_mean(const std::string &word, const std::vector<std::string> &known);

}  // namespace tool
