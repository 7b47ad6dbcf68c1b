/*
 * Finds the closest known word by edit distance and wraps it in a hint that starts with a space,
 * ready to append to a message.
 */
#include "suggestions.hpp"

#include <algorithm>

namespace tool {

namespace {

size_t edit_distance(const std::string &a, const std::string &b) {
    // One row of the Levenshtein table is enough: row[j] is the cost of turning the letters of a
    // read so far into the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearest_word(const std::string &word, const std::vector<std::string> &known) {
    std::string best;
    // One more than the largest distance accepted, a third of the letters rounded up: 5 letters
    // give 3, so 2 edits pass. Ties keep the earlier word.
    size_t best_distance = std::max<size_t>(1, (word.size() + 2) / 3) + 1;
    for (const std::string &candidate : known) {
        // A word cut short ("--epo") means the one it starts.
        const size_t distance =
            word.size() >= 3 && candidate.compare(0, word.size(), word) == 0 ? 1 : edit_distance(word, candidate);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    return best;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &known) {
    const std::string nearest = nearest_word(word, known);
    return nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
}

}  // namespace tool
