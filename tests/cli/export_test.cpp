// pelk export-c: the generated C code is compiled with the system's C
// compiler and run, and its outputs must be those of pelk run and pelk-fixed
// run (pelk_run in each configuration) to the bit, for many random networks
// of every topology and activation function pelk can run.

#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

bool have_compiler() { return std::system("cc --version >/dev/null 2>&1") == 0; }

// Compiles the sources with the strictest flags the generated code promises
// to pass, in the folder; gives the compiler's complaints.
std::string compile(const fs::path &folder, const std::vector<std::string> &sources, const std::string &program) {
    // A few compilers side by side keep the test short.
    std::string command = "cd '" + folder.string() + "' && printf '%s\\n'";
    for (const std::string &s : sources) command += " " + s;
    command += " | xargs -n 4 -P 8 cc -std=c99 -Wall -Wextra -pedantic -Werror -ffp-contract=off -O2 -c 2> cc.log";
    if (std::system(command.c_str()) != 0) return read_text(folder / "cc.log");
    std::string link = "cd '" + folder.string() + "' && cc -o " + program;
    for (const std::string &s : sources) link += " " + s.substr(0, s.size() - 2) + ".o";
    link += " -lm 2> cc.log";
    if (std::system(link.c_str()) != 0) return read_text(folder / "cc.log");
    return "";
}

// A C program that runs every model on the vectors of NAME.in (one per line)
// and writes NAME.out, one line of outputs each: doubles in %a, which keeps
// every bit, or raw integers.
std::string driver(const std::vector<std::string> &names, bool fixed) {
    std::string text = "#include <stdio.h>\n";
    for (const std::string &name : names) text += "#include \"" + name + ".h\"\n";
    for (const std::string &name : names) {
        std::string macro = name;
        for (char &c : macro) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string t = fixed ? "int32_t" : "double";
        text += "static int run_" + name + "(void) {\n"
                "    FILE *in = fopen(\"" + name + ".in\", \"r\"), *out = fopen(\"" + name + ".out\", \"w\");\n"
                "    " + t + " x[" + macro + "_NUM_INPUT], y[" + macro + "_NUM_OUTPUT];\n"
                "    int k;\n"
                "    if (in == NULL || out == NULL) return 1;\n"
                "    for (;;) {\n"
                "        for (k = 0; k < " + macro + "_NUM_INPUT; ++k) {\n" +
                (fixed ? "            long v;\n            if (fscanf(in, \"%ld\", &v) != 1) goto done;\n"
                         "            x[k] = (int32_t)v;\n"
                       : "            if (fscanf(in, \"%lf\", &x[k]) != 1) goto done;\n") +
                "        }\n"
                "        " + name + "_run(x, y);\n"
                "        for (k = 0; k < " + macro + "_NUM_OUTPUT; ++k)\n" +
                (fixed ? "            fprintf(out, k ? \" %ld\" : \"%ld\", (long)y[k]);\n"
                       : "            fprintf(out, k ? \" %a\" : \"%a\", y[k]);\n") +
                "        fputc('\\n', out);\n"
                "    }\n"
                "done:\n"
                "    fclose(in);\n"
                "    return fclose(out) != 0;\n"
                "}\n";
    }
    text += "int main(void) {\n    int failed = 0;\n";
    for (const std::string &name : names) text += "    failed |= run_" + name + "();\n";
    text += "    return failed;\n}\n";
    return text;
}

// The network file's lines, for rewriting its activations and weights.
struct NetworkText {
    std::vector<std::string> lines;
};

// Sets the activation fields of a floating network file and draws every
// weight anew, uniform in [-spread, spread].
std::string rewrite_network(const std::string &text, unsigned hidden, unsigned output, double hidden_steepness,
                            double output_steepness, double spread, std::mt19937 &random) {
    std::vector<std::string> lines = lines_of(text);
    std::istringstream header(lines[1]);
    std::vector<std::string> fields;
    for (std::string f; header >> f;) fields.push_back(f);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%u %u %.20e %.20e", hidden, output, hidden_steepness, output_steepness);
    lines[1] = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + buffer;
    std::uniform_real_distribution<double> weight(-spread, spread);
    std::string &connections = lines.back();
    std::string rewritten;
    const std::regex item(R"(\((\d+) [^)]*\) )");
    for (auto it = std::sregex_iterator(connections.begin(), connections.end(), item); it != std::sregex_iterator();
         ++it) {
        std::snprintf(buffer, sizeof buffer, "(%s %.20e) ", (*it)[1].str().c_str(), weight(random));
        rewritten += buffer;
    }
    connections = rewritten;
    std::string result;
    for (const std::string &line : lines) result += line + "\n";
    return result;
}

// Input vectors, one per line.
std::string floating_inputs(unsigned count, unsigned size, double spread, std::mt19937 &random) {
    std::uniform_real_distribution<double> x(-spread, spread);
    std::string text;
    char buffer[40];
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned k = 0; k < size; ++k) {
            // A few exact zeros and bounds among them.
            const double v = i == 0 ? 0.0 : i == 1 ? spread : x(random);
            std::snprintf(buffer, sizeof buffer, "%s%.17g", k == 0 ? "" : " ", v);
            text += buffer;
        }
        text += "\n";
    }
    return text;
}

std::string fixed_inputs(unsigned count, unsigned size, int32_t multiplier, std::mt19937 &random) {
    std::uniform_int_distribution<int32_t> x(-multiplier, multiplier);
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned k = 0; k < size; ++k) text += (k == 0 ? "" : " ") + std::to_string(x(random));
        text += "\n";
    }
    return text;
}

// pelk-fixed run warns about inputs beyond the multiplier on standard output.
std::string without_warnings(const std::string &text) {
    std::string kept;
    for (const std::string &line : lines_of(text))
        if (line.rfind("Warning", 0) != 0) kept += line + "\n";
    return kept;
}

// A data file of two pairs whose shape fits the layers, for 'pelk train'.
std::string shape_data(unsigned inputs, unsigned outputs) {
    std::string text = "2 " + std::to_string(inputs) + " " + std::to_string(outputs) + "\n";
    for (int pair = 0; pair < 2; ++pair) {
        for (unsigned k = 0; k < inputs; ++k) text += std::to_string(pair) + " ";
        text += "\n";
        for (unsigned k = 0; k < outputs; ++k) text += std::to_string(pair) + " ";
        text += "\n";
    }
    return text;
}

struct RandomNetwork {
    std::vector<std::string> train_args;  // topology options of pelk train
    std::vector<unsigned> layers;
};

RandomNetwork random_topology(std::mt19937 &random, int index) {
    RandomNetwork n;
    const unsigned layer_count = 2 + static_cast<unsigned>(random() % 3);
    for (unsigned l = 0; l < layer_count; ++l) {
        // Mostly small layers, some long enough for many groups of four.
        unsigned size = 1 + static_cast<unsigned>(random() % 9);
        if (random() % 5 == 0) size = 17 + static_cast<unsigned>(random() % 30);
        n.layers.push_back(size);
    }
    std::string layers;
    for (unsigned size : n.layers) layers += (layers.empty() ? "" : ",") + std::to_string(size);
    n.train_args = {"--layers", layers};
    switch (index % 3) {
        case 1: n.train_args.insert(n.train_args.end(), {"--connection-rate", index % 2 ? "0.4" : "0.75"}); break;
        case 2: n.train_args.push_back("--shortcut"); break;
        default: break;
    }
    return n;
}

// Writes random networks of pelk's own topologies (pelk train --epochs 0),
// with every activation function drawn and weights large enough to reach
// every part of the stepwise tables.
void make_networks(const fs::path &folder, int count, bool fixed_functions, std::mt19937 &random,
                   std::vector<RandomNetwork> &networks) {
    // Floating: linear to stepwise symmetric sigmoid; fixed point: all but
    // linear.
    const unsigned lowest = fixed_functions ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        RandomNetwork n = random_topology(random, i);
        const std::string base = "n" + std::to_string(i);
        write_text(folder / (base + ".data"), shape_data(n.layers.front(), n.layers.back()));
        std::vector<std::string> args = {"train", base + ".data", "-o", base + ".net", "--epochs", "0", "--seed",
                                         std::to_string(100 + i), "-q"};
        args.insert(args.end(), n.train_args.begin(), n.train_args.end());
        const Result r = pelk(args, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const unsigned hidden = lowest + static_cast<unsigned>(random() % (7 - lowest));
        const unsigned output = lowest + static_cast<unsigned>((i + random()) % (7 - lowest));
        // Large weights reach both ends of every table; tiny ones give fixed-point
        // networks 15 fraction bits, and with a gentle steepness their tables
        // span so wide that the interpolation's product passes 32 bits.
        const bool gentle = i % 4 == 1;
        std::uniform_real_distribution<double> steepness(gentle ? 0.02 : 0.05, gentle ? 0.1 : 2.0);
        const double spread = i % 4 == 0 ? 8.0 : gentle ? 0.02 : 1.5;
        write_text(folder / (base + ".net"), rewrite_network(read_text(folder / (base + ".net")), hidden, output,
                                                             steepness(random), steepness(random), spread, random));
        networks.push_back(n);
    }
}

class CliExport : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_compiler()) GTEST_SKIP() << "no C compiler 'cc'";
    }
};

TEST_F(CliExport, FloatingCodeGivesTheOutputsOfPelkRunToTheBit) {
    const fs::path folder = test_folder();
    std::mt19937 random(2024);
    std::vector<RandomNetwork> networks;
    make_networks(folder, 27, false, random, networks);
    std::vector<std::string> names, sources;
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string base = "n" + std::to_string(i), name = "m" + std::to_string(i);
        // Every third network takes and gives values in units of its own.
        if (i % 3 == 0) {
            std::string scale = "PELK_SCALE_1.0\ninputs " + std::to_string(networks[i].layers.front()) + " -1 1\n";
            for (unsigned k = 0; k < networks[i].layers.front(); ++k)
                scale += k == 1 ? "7 7\n" : std::to_string(k) + ".25 " + std::to_string(10 * k + 3) + ".5\n";
            scale += "outputs " + std::to_string(networks[i].layers.back()) + (i % 2 ? " none\n" : " 0 1\n");
            for (unsigned k = 0; i % 2 == 0 && k < networks[i].layers.back(); ++k) scale += "-3 " + std::to_string(k) + "\n";
            write_text(folder / (base + ".net.scale"), scale);
        }
        const Result r = pelk({"export-c", base + ".net", "-o", name + ".c"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        names.push_back(name);
        sources.push_back(name + ".c");
        write_text(folder / (name + ".in"),
                   floating_inputs(12, networks[i].layers.front(), i % 3 == 0 ? 40.0 : 1.5, random));
    }
    write_text(folder / "driver.c", driver(names, false));
    sources.push_back("driver.c");
    ASSERT_EQ(compile(folder, sources, "models"), "");
    ASSERT_EQ(run_program((folder / "models").string(), {}, folder).status, 0);
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string base = "n" + std::to_string(i), name = "m" + std::to_string(i);
        const Result reference = pelk({"run", "--exact", base + ".net"}, folder, read_text(folder / (name + ".in")));
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(read_text(folder / (name + ".out")), reference.out)
            << base << ": " << read_text(folder / (base + ".net")).substr(0, 80);
    }
}

TEST_F(CliExport, FixedPointCodeGivesTheOutputsOfPelkFixedToTheBit) {
    const fs::path folder = test_folder();
    std::mt19937 random(77);
    std::vector<RandomNetwork> networks;
    make_networks(folder, 18, true, random, networks);
    std::vector<std::string> names, sources;
    std::vector<int32_t> multipliers;
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string base = "n" + std::to_string(i);
        // The same code from the converted file and converted on the fly.
        const Result convert = pelk({"convert", base + ".net", "-o", base + ".fixed"}, folder);
        ASSERT_EQ(convert.status, 0) << convert.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(convert.out, m, std::regex(R"(multiplier (\d+))")));
        multipliers.push_back(std::stoi(m[1]));
        const Result from_file = pelk({"export-c", base + ".fixed", "-o", "f" + base + ".c"}, folder);
        ASSERT_EQ(from_file.status, 0) << from_file.err;
        const Result on_the_fly = pelk({"export-c", "--fixed", base + ".net", "-o", "g" + base + ".c"}, folder);
        ASSERT_EQ(on_the_fly.status, 0) << on_the_fly.err;
        EXPECT_NE(on_the_fly.out.find("Decimal point: "), std::string::npos);
        const std::string inputs = fixed_inputs(16, networks[i].layers.front(), multipliers.back(), random);
        for (const char *prefix : {"f", "g"}) {
            names.push_back(prefix + base);
            sources.push_back(prefix + base + ".c");
            write_text(folder / (prefix + base + ".in"), inputs);
        }
    }
    write_text(folder / "driver.c", driver(names, true));
    sources.push_back("driver.c");
    ASSERT_EQ(compile(folder, sources, "models"), "");
    ASSERT_EQ(run_program((folder / "models").string(), {}, folder).status, 0);
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string base = "n" + std::to_string(i);
        const Result reference =
            pelk_fixed({"run", base + ".fixed"}, folder, read_text(folder / ("f" + base + ".in")));
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(read_text(folder / ("f" + base + ".out")), without_warnings(reference.out)) << base;
        EXPECT_EQ(read_text(folder / ("g" + base + ".out")), without_warnings(reference.out)) << base;
    }
}

// The generated object holds code and read-only data only, and needs nothing
// from outside but exp().
TEST_F(CliExport, TheCodeWritesNoGlobalsAndNeedsNoLibrary) {
    if (std::system("nm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no nm";
    const fs::path folder = test_folder();
    for (const char *options : {"", "--connection-rate=0.5", "--shortcut"}) {
        std::vector<std::string> args = {"train", dataset("iris.train"), "-o", "iris.net", "--epochs", "3",
                                         "--output-activation", "sigmoid", "-q"};
        if (*options != '\0') args.push_back(options);
        ASSERT_EQ(pelk(args, folder).status, 0);
        ASSERT_EQ(pelk({"export-c", "iris.net", "-o", "a.c"}, folder).status, 0);
        ASSERT_EQ(pelk({"export-c", "iris.net", "--fixed", "-o", "b.c"}, folder).status, 0);
        for (const char *object : {"a", "b"}) {
            ASSERT_EQ(std::system(("cd '" + folder.string() + "' && cc -std=c99 -O2 -c " + object + ".c && nm -P " +
                                   object + ".o > " + object + ".nm")
                                      .c_str()),
                      0);
            for (const std::string &line : lines_of(read_text(folder / (std::string(object) + ".nm")))) {
                std::istringstream fields(line);
                std::string symbol, type;
                fields >> symbol >> type;
                EXPECT_TRUE(type == "T" || type == "t" || type == "R" || type == "r" ||
                            (type == "U" && symbol == "exp" && std::string(object) == "a"))
                    << options << " " << object << ": " << line;
            }
        }
    }
}

// Networks whose files pelk reads but does not build: a fully connected
// layer whose neurons take fewer connections than the layer before offers,
// and a shortcut layer of the same kind.
TEST_F(CliExport, IrregularLayoutsThatPelkReadsAreExportedToo) {
    const fs::path folder = test_folder();
    // 2 inputs, 3 hidden, 2 outputs. Dense: hidden neurons take 3, 2 and 1
    // of the inputs and bias; outputs take 4 and 2.
    write_text(folder / "dense.net",
               "PELK_FLO_1.1\n3 0.7 1.0 0 3 6 0.75 0.5\n3 4 3 \n0 0 0 \n3 2 1 0 \n4 2 0 \n"
               "(0 0.5) (1 -1.25) (2 0.3) (0 2.5) (1 1.5) (0 -3.0) (3 1.1) (4 -0.7) (5 0.9) (6 0.2) (3 -2.0) "
               "(4 1.3) \n");
    // Shortcut: hidden neurons take the inputs and bias (3); outputs take the
    // 2 inputs and then 4, 2 and 3 of the hidden layer and its bias.
    write_text(folder / "shortcut.net",
               "PELK_FLO_1.1\n3 0.7 1.0 1 5 4 1.5 0.5\n3 4 3 \n0 0 0 \n3 3 3 0 \n6 4 0 \n"
               "(0 0.5) (1 -1.25) (2 0.3) (0 2.5) (1 1.5) (2 -3.0) (0 1.1) (1 -0.7) (2 0.9) "
               "(0 0.2) (1 -2.0) (3 1.3) (4 0.1) (5 -0.4) (6 0.6) (0 1.0) (1 -1.0) (3 0.25) (4 2.0) \n");
    std::mt19937 random(5);
    const std::string inputs = floating_inputs(20, 2, 2.0, random);
    for (const char *name : {"dense", "shortcut"}) {
        const Result r = pelk({"export-c", std::string(name) + ".net", "-o", std::string(name) + ".c"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        write_text(folder / (std::string(name) + ".in"), inputs);
    }
    EXPECT_NE(read_text(folder / "dense.c").find("dense_counts[5]"), std::string::npos);
    write_text(folder / "driver.c", driver({"dense", "shortcut"}, false));
    ASSERT_EQ(compile(folder, {"dense.c", "shortcut.c", "driver.c"}, "models"), "");
    ASSERT_EQ(run_program((folder / "models").string(), {}, folder).status, 0);
    for (const char *name : {"dense", "shortcut"}) {
        const Result reference = pelk({"run", "--exact", std::string(name) + ".net"}, folder, inputs);
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(read_text(folder / (std::string(name) + ".out")), reference.out) << name;
    }
}

}  // namespace
