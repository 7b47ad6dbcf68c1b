// Runs the pelk tools as a user would, as child processes with their own
// standard streams, and reads the files they leave.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace cli_testing {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The rest of the line that follows the first `prefix` in text, or "" when
// prefix is not there. (The tests read numbers out of lines without <regex>.)
inline std::string after(const std::string &text, const std::string &prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    const size_t from = at + prefix.size();
    return text.substr(from, text.find('\n', from) - from);
}

// How often needle occurs in text.
inline size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// True when text has a digit wherever shape has '9' and the same character
// everywhere else.
inline bool has_shape(const std::string &text, const std::string &shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

// True when every word of the line is a whole number (an optional minus,
// then digits) and there are `count` of them.
inline bool whole_numbers(const std::string &line, size_t count) {
    std::istringstream in(line);
    size_t n = 0;
    for (std::string word; in >> word; ++n) {
        const size_t start = word[0] == '-' ? 1 : 0;
        if (start == word.size()) return false;
        for (size_t i = start; i < word.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
    }
    return n == count;
}

// A readable test name for one row of a table of command lines: its index,
// then the words of the command line with everything but letters and digits
// dropped ("7_train_IRIS_o_netnet_epochs_0").
inline std::string case_name(size_t index, const std::vector<std::string> &args) {
    std::string name = std::to_string(index);
    for (const std::string &word : args) {
        std::string kept;
        for (char c : word)
            if (std::isalnum(static_cast<unsigned char>(c))) kept += c;
        if (!kept.empty() && name.size() + kept.size() < 60) name += "_" + kept;
    }
    return name;
}

inline std::string dataset(const std::string &name) { return std::string(PELK_CLI_DATA_DIR) + "/" + name; }

// A folder of its own for every test, emptied at the start.
inline fs::path test_folder() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    const fs::path folder = fs::path(PELK_CLI_TMP_DIR) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs program with args in folder, standard input read from `input`.
inline Result run_program(const std::string &program, const std::vector<std::string> &args, const fs::path &folder,
                          const std::string &input = "") {
    const fs::path in = folder / ".stdin", out = folder / ".stdout", err = folder / ".stderr";
    write_text(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child works in the test's folder, so relative names land there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    Result result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(out);
    result.err = read_text(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return result;
}

inline Result pelk(const std::vector<std::string> &args, const fs::path &folder, const std::string &input = "") {
    return run_program(PELK_CLI_TOOL, args, folder, input);
}

inline Result pelk_fixed(const std::vector<std::string> &args, const fs::path &folder,
                         const std::string &input = "") {
    return run_program(PELK_CLI_FIXED_TOOL, args, folder, input);
}

// What a failing run must look like: the status, one line on standard error
// that holds `message`, nothing on standard output.
inline void expect_one_line_error(const Result &r, int status, const std::string &message) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "stderr: " << r.err;
    EXPECT_EQ(r.out, "");
}

// Files of the folder, hidden ones included, the tool's own stream files not.
inline std::vector<std::string> folder_listing(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A training data file read into numbers, for checks of what the tool wrote.
struct Data {
    unsigned pairs = 0, inputs = 0, outputs = 0;
    std::vector<std::vector<double>> in, out;
};

inline Data read_data(const fs::path &path) {
    Data data;
    std::istringstream text(read_text(path));
    text >> data.pairs >> data.inputs >> data.outputs;
    for (unsigned i = 0; i < data.pairs && text; ++i) {
        std::vector<double> x(data.inputs), y(data.outputs);
        for (double &v : x) text >> v;
        for (double &v : y) text >> v;
        data.in.push_back(x);
        data.out.push_back(y);
    }
    EXPECT_TRUE(static_cast<bool>(text)) << "cannot read " << path;
    return data;
}

// Lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace cli_testing
