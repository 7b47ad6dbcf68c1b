// pelk export-c: the generated C code is compiled with the system's C
// compiler and run, and its outputs must be those of pelk run and pelk-fixed
// run (pelk_run in each configuration) to the bit, for many random networks
// of every topology and activation function pelk can run.

#include <cmath>
#include <cstdlib>
#include <random>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// The shell's own output is discarded and only the exit status counts: 0 means a `cc` was found
// and could run. A missing command makes the shell return another status, so the tests that need a
// compiler skip instead of failing.
bool have_compiler() { return std::system("cc --version >/dev/null 2>&1") == 0; }

// Compiles the sources with the strictest flags the generated code promises
// to pass, in the folder; gives the compiler's complaints.
std::string compile(const fs::path &folder, const std::vector<std::string> &sources, const std::string &program) {
    // A few compilers side by side keep the test short.
    std::string command = "cd '" + folder.string() + "' && printf '%s\\n'";
    // `printf` repeats its format for every argument, so the names reach `xargs` one per line. The
    // names go into the command unquoted, so they must hold no spaces or shell characters; the
    // folder is quoted.
    for (const std::string &s : sources) command += " " + s;
    // At most eight compilers run at once with up to four sources each, and they share cc.log as
    // their standard error. `-ffp-contract=off` matters for the comparison: a fused multiply-add
    // rounds once where separate operations round twice, and that can change the last bit of an
    // output. `-c` leaves the object files in the folder for the link below.
    command += " | xargs -n 4 -P 8 cc -std=c99 -Wall -Wextra -pedantic -Werror -ffp-contract=off -O2 -c 2> cc.log";
    if (std::system(command.c_str()) != 0) return read_text(folder / "cc.log");
    std::string link = "cd '" + folder.string() + "' && cc -o " + program;
    // Dropping two characters turns "m0.c" into "m0" and then "m0.o", so each source name has to
    // end in ".c".
    for (const std::string &s : sources) link += " " + s.substr(0, s.size() - 2) + ".o";
    // The mathematics library stands after the objects because a linker may resolve libraries in
    // the order given.
    link += " -lm 2> cc.log";
    if (std::system(link.c_str()) != 0) return read_text(folder / "cc.log");
    // An empty string means success. The tests compare the result with "" so that a failure prints
    // the compiler's complaints in the test report.
    return "";
}

// A C program that runs every model on the vectors of NAME.in (one per line)
// and writes NAME.out, one line of outputs each: doubles in %a, which keeps
// every bit, or raw integers.
std::string driver(const std::vector<std::string> &names, bool fixed) {
    // The text is built in three passes over the names: the headers, one static function per
    // model, and a `main` that calls them. A name such as "m0" therefore has to match the header
    // m0.h, the function `m0_run` and the macros `M0_NUM_INPUT` and `M0_NUM_OUTPUT`.
    std::string text = "#include <stdio.h>\n";
    for (const std::string &name : names) text += "#include \"" + name + ".h\"\n";
    for (const std::string &name : names) {
        std::string macro = name;
        // `std::toupper` is defined only for values of unsigned char and EOF, hence the inner
        // cast; a plain char may be negative.
        for (char &c : macro) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string t = fixed ? "int32_t" : "double";
        // A function per model lets the arrays take their sizes from that model's macros. Reading
        // stops at the first number that does not parse, normally the end of the file, and the
        // `goto` leaves both loops at once, so a vector read halfway is not evaluated. The
        // fixed-point variant reads and prints through `long`, because `%ld` fits that type
        // whatever `int32_t` is on the platform. The result of `fclose(out)` is returned because
        // buffered output may fail to be written only then.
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
    // `|=` lets the remaining models run after one has failed and still gives the program a
    // nonzero exit status.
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
    // The header must be the second line and the connections the last one. The fields between
    // them, such as layer sizes and connection counts, pass through untouched, so the topology
    // stays that of the given file.
    std::vector<std::string> lines = lines_of(text);
    std::istringstream header(lines[1]);
    std::vector<std::string> fields;
    for (std::string f; header >> f;) fields.push_back(f);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%u %u %.20e %.20e", hidden, output, hidden_steepness, output_steepness);
    // The first four header fields are kept and the next four replaced. With functions 3 and 7 and
    // both steepness values 0.5, a header "3 0.7 1.0 0 5 5 1 1" keeps "3 0.7 1.0 0" and ends in "3
    // 7" and two values of 0.5. Twenty digits after the point are more than the 17 significant
    // ones a double needs to be read back unchanged.
    lines[1] = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + buffer;
    std::uniform_real_distribution<double> weight(-spread, spread);
    // This is a reference into `lines`, so the assignment after the loop replaces the last line in
    // place. The new text is gathered in a separate string because the loop is still searching the
    // old one.
    std::string &connections = lines.back();
    std::string rewritten;
    // Every "(SOURCE WEIGHT) " item keeps its source and gets a new weight.
    for (size_t at = connections.find('('); at != std::string::npos; at = connections.find('(', at + 1)) {
        // The source number lies between the parenthesis and the next space. In "(12 0.5) " with
        // `at` 0 the space is at 3, so the length is 3 - 0 - 1 = 2 and the result is "12".
        const std::string source = connections.substr(at + 1, connections.find(' ', at) - at - 1);
        std::snprintf(buffer, sizeof buffer, "(%s %.20e) ", source.c_str(), weight(random));
        rewritten += buffer;
    }
    connections = rewritten;
    std::string result;
    for (const std::string &line : lines) result += line + "\n";
    return result;
}

// Input vectors, one per line.
std::string floating_inputs(unsigned count, unsigned size, double spread, std::mt19937 &random) {
    // The first vector is all zeros and the second holds `spread` in each place; neither draws
    // from the generator. The random ones start with the third, so a count below three gives no
    // random vector.
    std::uniform_real_distribution<double> x(-spread, spread);
    std::string text;
    char buffer[40];
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned k = 0; k < size; ++k) {
            // A few exact zeros and bounds among them.
            const double v = i == 0 ? 0.0 : i == 1 ? spread : x(random);
            // With 17 significant digits the number is read back as the same double, so the
            // generated code and pelk start from identical inputs.
            std::snprintf(buffer, sizeof buffer, "%s%.17g", k == 0 ? "" : " ", v);
            text += buffer;
        }
        text += "\n";
    }
    return text;
}

std::string fixed_inputs(unsigned count, unsigned size, int32_t multiplier, std::mt19937 &random) {
    // Both ends of an integer distribution are included, so inputs can be exactly `-multiplier` or
    // `multiplier` but not beyond, where pelk-fixed would warn.
    std::uniform_int_distribution<int32_t> x(-multiplier, multiplier);
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        // The numbers are raw fixed-point integers, separated by single spaces, as the driver's
        // `%ld` reads them.
        for (unsigned k = 0; k < size; ++k) text += (k == 0 ? "" : " ") + std::to_string(x(random));
        text += "\n";
    }
    return text;
}

// pelk-fixed run warns about inputs beyond the multiplier on standard output.
std::string without_warnings(const std::string &text) {
    // A search from the back that starts at position 0 can match only there, so a line is dropped
    // when it begins with "Warning", not when the word comes later. Kept lines get their line end
    // back, which makes the result comparable with the driver's output byte for byte.
    std::string kept;
    for (const std::string &line : lines_of(text))
        if (line.rfind("Warning", 0) != 0) kept += line + "\n";
    return kept;
}

// A data file of two pairs whose shape fits the layers, for 'pelk train'.
std::string shape_data(unsigned inputs, unsigned outputs) {
    // The first pair is all zeros and the second all ones. Two inputs and one output give "2 2 1",
    // "0 0", "0", "1 1" and "1" on successive lines. Only the shape matters here, since
    // `make_networks` trains for no epochs and then replaces the weights.
    std::string text = "2 " + std::to_string(inputs) + " " + std::to_string(outputs) + "\n";
    for (int pair = 0; pair < 2; ++pair) {
        for (unsigned k = 0; k < inputs; ++k) text += std::to_string(pair) + " ";
        text += "\n";
        for (unsigned k = 0; k < outputs; ++k) text += std::to_string(pair) + " ";
        text += "\n";
    }
    return text;
}

// A drawn topology in two forms: as options for the command line, and as sizes from which the
// tests build input vectors and scale files.
struct RandomNetwork {
    std::vector<std::string> train_args;  // topology options of pelk train
    // Sizes from input to output, without bias neurons. The front is the length of an input vector
    // and the back that of an output vector.
    std::vector<unsigned> layers;
};

// `index` picks the kind of topology in a cycle of three, while the generator picks the sizes, so
// even a short run of consecutive networks meets each kind.
RandomNetwork random_topology(std::mt19937 &random, int index) {
    RandomNetwork n;
    // Two to four layers, which means none to two hidden ones.
    const unsigned layer_count = 2 + static_cast<unsigned>(random() % 3);
    for (unsigned l = 0; l < layer_count; ++l) {
        // Mostly small layers, some long enough for many groups of four.
        unsigned size = 1 + static_cast<unsigned>(random() % 9);
        // About one layer in five is redrawn with 17 to 46 neurons in place of 1 to 9.
        if (random() % 5 == 0) size = 17 + static_cast<unsigned>(random() % 30);
        n.layers.push_back(size);
    }
    std::string layers;
    for (unsigned size : n.layers) layers += (layers.empty() ? "" : ",") + std::to_string(size);
    n.train_args = {"--layers", layers};
    switch (index % 3) {
        // Indexes here are 1, 4, 7 and so on, which alternate between odd and even, so the two
        // rates take turns: 0.4 for 1, 0.75 for 4, 0.4 for 7.
        case 1: n.train_args.insert(n.train_args.end(), {"--connection-rate", index % 2 ? "0.4" : "0.75"}); break;
        case 2: n.train_args.push_back("--shortcut"); break;
        default: break;
    }
    return n;
}

// Writes random networks of pelk's own topologies (pelk train --epochs 0),
// with every activation function drawn and weights large enough to reach
// every part of the stepwise tables.
// With pools given, the functions are drawn from them instead (the networks
// are numbered on from those already in `networks`).
void make_networks(const fs::path &folder, int count, bool fixed_functions, std::mt19937 &random,
                   std::vector<RandomNetwork> &networks, const std::vector<unsigned> *hidden_pool = nullptr,
                   const std::vector<unsigned> *output_pool = nullptr) {
    // Floating: linear to stepwise symmetric sigmoid; fixed point: all but
    // linear.
    const unsigned lowest = fixed_functions ? 1 : 0;
    // Taken before the loop, because `networks` grows inside it. After a first call with 27
    // networks, a second one starts at n27 and leaves the earlier files alone.
    const int first = static_cast<int>(networks.size());
    for (int i = first; i < first + count; ++i) {
        RandomNetwork n = random_topology(random, i);
        const std::string base = "n" + std::to_string(i);
        // The data file has to exist before the training command that reads it, and its first and
        // last sizes must agree with `--layers`.
        write_text(folder / (base + ".data"), shape_data(n.layers.front(), n.layers.back()));
        std::vector<std::string> args = {"train", base + ".data", "-o", base + ".net", "--epochs", "0", "--seed",
                                         std::to_string(100 + i), "-q"};
        args.insert(args.end(), n.train_args.begin(), n.train_args.end());
        const Result r = pelk(args, folder);
        // A fatal assertion returns from the enclosing function, which is why this one returns
        // void and hands the networks back through a parameter.
        ASSERT_EQ(r.status, 0) << r.err;
        // Floating networks draw from 0 to 6. Fixed-point ones draw from 1 to 6, since the
        // remainder is then taken by 6 and shifted up by 1.
        unsigned hidden = lowest + static_cast<unsigned>(random() % (7 - lowest));
        unsigned output = lowest + static_cast<unsigned>((i + random()) % (7 - lowest));
        // The two pools come together: a caller that gives the hidden one must also give the
        // output one, and neither may be empty, as the remainder is taken by its size.
        if (hidden_pool != nullptr) {
            hidden = (*hidden_pool)[random() % hidden_pool->size()];
            output = (*output_pool)[random() % output_pool->size()];
        }
        // Large weights reach both ends of every table; tiny ones give fixed-point
        // networks 15 fraction bits, and with a gentle steepness their tables
        // span so wide that the interpolation's product passes 32 bits.
        const bool gentle = i % 4 == 1;
        std::uniform_real_distribution<double> steepness(gentle ? 0.02 : 0.05, gentle ? 0.1 : 2.0);
        // Weight ranges repeat every four networks: 8.0, 0.02, 1.5, 1.5. The topologies repeat
        // every three, and as 3 and 4 share no factor, twelve consecutive networks combine each
        // topology with each place in this cycle.
        const double spread = i % 4 == 0 ? 8.0 : gentle ? 0.02 : 1.5;
        // The trained file is read in full before it is overwritten under the same name. Only the
        // header's functions and steepness and the weights differ afterwards.
        write_text(folder / (base + ".net"), rewrite_network(read_text(folder / (base + ".net")), hidden, output,
                                                             steepness(random), steepness(random), spread, random));
        // Added after its file is written, so that `networks[i]` describes the file n<i>.net; the
        // tests rely on this match.
        networks.push_back(n);
    }
}

// Fixture of the tests that compile generated code. The other tests in this program check messages
// and files and run without a compiler.
class CliExport : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in `SetUp` keeps the test body from running at all.
        if (!have_compiler()) GTEST_SKIP() << "no C compiler 'cc'";
    }
};

// The tests first export each network and write its input vectors, then compile everything into
// one program, run it once, and at last compare its files with pelk's own results. A fixed seed
// makes a failing network reproducible.
TEST_F(CliExport, FloatingCodeGivesTheOutputsOfPelkRunToTheBit) {
    const fs::path folder = test_folder();
    std::mt19937 random(2024);
    std::vector<RandomNetwork> networks;
    make_networks(folder, 27, false, random, networks);
    // ReLU (11), leaky ReLU (12) and a softmax output (13) among the others.
    const std::vector<unsigned> modern_hidden = {11, 12, 3, 0};
    // Softmax stands in the list twice, so about half of these networks are expected to end in it.
    // It is absent from the hidden pool because pelk runs it in the output layer only.
    const std::vector<unsigned> modern_output = {11, 12, 13, 13};
    make_networks(folder, 12, false, random, networks, &modern_hidden, &modern_output);
    std::vector<std::string> names, sources;
    for (size_t i = 0; i < networks.size(); ++i) {
        // Networks are called n<i> and their generated code m<i>. The model name becomes part of C
        // identifiers and of the driver's file names.
        const std::string base = "n" + std::to_string(i), name = "m" + std::to_string(i);
        // Every third network takes and gives values in units of its own.
        if (i % 3 == 0) {
            // The remainder is 0 for the plain layered topology too, so the networks with a scale
            // file are those trained without a connection rate or shortcuts.
            std::string scale = "PELK_SCALE_1.0\ninputs " + std::to_string(networks[i].layers.front()) + " -1 1\n";
            // Input 1 gets the equal pair 7 7, which has no width to divide by; the others get
            // rising pairs, such as "0.25 3.5" for input 0 and "2.25 23.5" for input 2. A network
            // with a single input has no equal pair.
            for (unsigned k = 0; k < networks[i].layers.front(); ++k)
                scale += k == 1 ? "7 7\n" : std::to_string(k) + ".25 " + std::to_string(10 * k + 3) + ".5\n";
            scale += "outputs " + std::to_string(networks[i].layers.back()) + (i % 2 ? " none\n" : " 0 1\n");
            // Even networks get one line per output: "-3 0", "-3 1" and so on. Odd ones declare
            // "none" above, and the condition on `i` then keeps the list empty.
            for (unsigned k = 0; i % 2 == 0 && k < networks[i].layers.back(); ++k) scale += "-3 " + std::to_string(k) + "\n";
            // No command below names this file. It belongs to the network through its name alone,
            // so the name must stay the network's file name with ".scale" added.
            write_text(folder / (base + ".net.scale"), scale);
        }
        const Result r = pelk({"export-c", base + ".net", "-o", name + ".c"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        names.push_back(name);
        sources.push_back(name + ".c");
        // Scaled networks get a wider spread, as their inputs are in units of their own: pairs
        // such as "2.25 23.5" would hardly be covered by values within 1.5.
        write_text(folder / (name + ".in"),
                   floating_inputs(12, networks[i].layers.front(), i % 3 == 0 ? 40.0 : 1.5, random));
    }
    write_text(folder / "driver.c", driver(names, false));
    // The driver is a source to compile but not a model, so it joins `sources` and not `names`.
    sources.push_back("driver.c");
    ASSERT_EQ(compile(folder, sources, "models"), "");
    // One run of the program writes the .out files of all models, so it has to come before the
    // comparisons.
    ASSERT_EQ(run_program((folder / "models").string(), {}, folder).status, 0);
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string base = "n" + std::to_string(i), name = "m" + std::to_string(i);
        // pelk gets the very text the driver read, and `--exact` has to print in the driver's `%a`
        // form for the texts to agree.
        const Result reference = pelk({"run", "--exact", base + ".net"}, folder, read_text(folder / (name + ".in")));
        ASSERT_EQ(reference.status, 0) << reference.err;
        // Comparing text is a comparison of bits here, since `%a` loses none and even tells -0.0
        // from 0.0. The start of the network file in the message shows the header, and with it the
        // activation functions.
        EXPECT_EQ(read_text(folder / (name + ".out")), reference.out)
            << base << ": " << read_text(folder / (base + ".net")).substr(0, 80);
    }
}

// Each network is exported twice, as f<name> from a converted file and as g<name> straight from
// the floating one. Both get the same inputs and are held against a single reference run, so they
// must agree with each other as well.
TEST_F(CliExport, FixedPointCodeGivesTheOutputsOfPelkFixedToTheBit) {
    const fs::path folder = test_folder();
    std::mt19937 random(77);
    std::vector<RandomNetwork> networks;
    make_networks(folder, 18, true, random, networks);
    const std::vector<unsigned> modern_hidden = {11, 12, 5};
    // Softmax is left out, because the fixed-point library cannot evaluate it and the conversion
    // would be refused.
    const std::vector<unsigned> modern_output = {11, 12};
    make_networks(folder, 9, true, random, networks, &modern_hidden, &modern_output);
    std::vector<std::string> names, sources;
    std::vector<int32_t> multipliers;
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string base = "n" + std::to_string(i);
        // The same code from the converted file and converted on the fly.
        const Result convert = pelk({"convert", base + ".net", "-o", base + ".fixed"}, folder);
        ASSERT_EQ(convert.status, 0) << convert.err;
        // The multiplier depends on the network, so it is taken from what convert reports.
        // `std::stoi` reads the leading digits and stops at the first other character: "256)"
        // gives 256.
        const std::string multiplier = after(convert.out, "(multiplier ");
        ASSERT_FALSE(multiplier.empty()) << convert.out;
        multipliers.push_back(std::stoi(multiplier));
        const Result from_file = pelk({"export-c", base + ".fixed", "-o", "f" + base + ".c"}, folder);
        ASSERT_EQ(from_file.status, 0) << from_file.err;
        const Result on_the_fly = pelk({"export-c", "--fixed", base + ".net", "-o", "g" + base + ".c"}, folder);
        ASSERT_EQ(on_the_fly.status, 0) << on_the_fly.err;
        EXPECT_NE(on_the_fly.out.find("Decimal point: "), std::string::npos);
        // Drawn once per network and written for both prefixes; the inputs stay within the
        // multiplier of this very network.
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
        // The program prints numbers only, while pelk-fixed may mix warnings into its standard
        // output, so these are removed from the reference before comparing.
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
        // The empty entry stands for the default topology. It must not be passed on, because an
        // empty string would count as an argument of its own.
        if (*options != '\0') args.push_back(options);
        ASSERT_EQ(pelk(args, folder).status, 0);
        ASSERT_EQ(pelk({"export-c", "iris.net", "-o", "a.c"}, folder).status, 0);
        ASSERT_EQ(pelk({"export-c", "iris.net", "--fixed", "-o", "b.c"}, folder).status, 0);
        for (const char *object : {"a", "b"}) {
            // The portable format of `nm` puts the symbol first and its type second. Here the
            // object is compiled but not linked, so undefined names remain visible.
            ASSERT_EQ(std::system(("cd '" + folder.string() + "' && cc -std=c99 -O2 -c " + object + ".c && nm -P " +
                                   object + ".o > " + object + ".nm")
                                      .c_str()),
                      0);
            for (const std::string &line : lines_of(read_text(folder / (std::string(object) + ".nm")))) {
                std::istringstream fields(line);
                std::string symbol, type;
                fields >> symbol >> type;
                // T and R are code and read-only data, with small letters for local symbols.
                // Writable data would show as D or B and fail. An undefined symbol, U, passes only
                // if it is `exp` in the floating code "a"; the fixed-point code "b" may need
                // nothing.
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
    // Both networks have two inputs, so one set of vectors serves both.
    const std::string inputs = floating_inputs(20, 2, 2.0, random);
    for (const char *name : {"dense", "shortcut"}) {
        const Result r = pelk({"export-c", std::string(name) + ".net", "-o", std::string(name) + ".c"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        write_text(folder / (std::string(name) + ".in"), inputs);
    }
    // The five entries match the three hidden and two output neurons, whose counts are 3, 2, 1, 4
    // and 2. Finding the table shows that the uneven layout is really exported as such.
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

// The road from raw data to a device, as the documentation shows it: the
// code takes and gives the data's own units, floating or fixed point.
TEST_F(CliExport, FromRawDataToCompiledCode) {
    const fs::path folder = test_folder();
    const Data iris = read_data(dataset("iris.train"));
    std::string raw = std::to_string(iris.pairs) + " 4 3\n";
    for (size_t i = 0; i < iris.pairs; ++i) {
        // Turns the prepared inputs into made-up raw units: -1 becomes 2.5 and 1 becomes 7.5.
        // `std::to_string` keeps six decimals, and from here on this rounded text is the raw data
        // for both ways.
        for (double x : iris.in[i]) raw += std::to_string(5 + 2.5 * x) + " ";
        raw += "\n";
        for (double y : iris.out[i]) raw += std::to_string(static_cast<int>(y)) + " ";
        raw += "\n";
    }
    write_text(folder / "raw.data", raw);
    // The order matters, as steps read files that earlier ones wrote. The validation data is
    // scaled by the ranges of the training data through `--reference`, so both sets share one
    // scale. The conversion is given the unscaled validation file, just as the device program is.
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"data", "split", "raw.data", "--fraction", "0.8", "--seed", "1", "-o", "raw_train.data", "-O",
              "raw_valid.data"},
             {"data", "scale", "raw_train.data", "--inputs", "-1,1", "-o", "train.data"},
             {"data", "scale", "raw_valid.data", "--inputs", "-1,1", "--reference", "raw_train.data", "-o",
              "valid.data"},
             {"train", "train.data", "-o", "iris.net", "--layers", "4,8,3", "--epochs", "300", "--seed", "1",
              "--validate", "valid.data", "-q"},
             {"export-c", "iris.net", "-o", "iris_model.c"},
             {"convert", "iris.net", "-o", "iris_fixed.net", "--data", "raw_valid.data", "-O", "valid_fixed.data"},
             {"export-c", "iris_fixed.net", "-o", "iris_fixed.c"},
         }) {
        const Result r = pelk(step, folder);
        // Each step has at least two words, so `step[1]` is there for the message.
        ASSERT_EQ(r.status, 0) << step[0] << " " << step[1] << ": " << r.err;
    }
    // This sentence in the header shows that the scaling went into the generated code; the
    // comparisons below feed it raw values.
    EXPECT_NE(read_text(folder / "iris_model.h").find("Inputs and outputs are in the units of the training data"),
              std::string::npos);

    // Reads raw_valid.data and writes, per pair, the floating outputs, the
    // raw fixed-point inputs and the fixed-point outputs.
    write_text(folder / "device.c", R"(#include <stdio.h>
#include "iris_model.h"
#include "iris_fixed.h"
int main(void) {
    FILE *in = fopen("raw_valid.data", "r"), *a = fopen("floating.out", "w"), *b = fopen("fixed.out", "w"),
         *c = fopen("fixed_inputs.out", "w");
    unsigned pairs, inputs, outputs, i, k;
    if (in == NULL || fscanf(in, "%u %u %u", &pairs, &inputs, &outputs) != 3) return 1;
    for (i = 0; i < pairs; ++i) {
        double x[IRIS_MODEL_NUM_INPUT], y[IRIS_MODEL_NUM_OUTPUT], desired;
        int32_t raw[IRIS_FIXED_NUM_INPUT], out[IRIS_FIXED_NUM_OUTPUT];
        for (k = 0; k < inputs; ++k) if (fscanf(in, "%lf", &x[k]) != 1) return 1;
        for (k = 0; k < outputs; ++k) if (fscanf(in, "%lf", &desired) != 1) return 1;
        iris_model_run(x, y);
        iris_fixed_scale_inputs(x, raw);
        iris_fixed_run(raw, out);
        for (k = 0; k < outputs; ++k) fprintf(a, k ? " %a" : "%a", y[k]);
        for (k = 0; k < inputs; ++k) fprintf(c, "%ld ", (long)raw[k]);
        for (k = 0; k < outputs; ++k) fprintf(b, k ? " %ld" : "%ld", (long)out[k]);
        fputs("\n", a);
        fputs("\n", b);
        fputs("\n", c);
    }
    return fclose(a) | fclose(b) | fclose(c);
}
)");
    // The device program is compiled with the same strict flags, so a warning in it fails the test
    // as well. It reads the desired outputs only to reach the next pair. One double vector goes to
    // the floating model directly and to the fixed-point one through `iris_fixed_scale_inputs`.
    ASSERT_EQ(compile(folder, {"iris_model.c", "iris_fixed.c", "device.c"}, "device"), "");
    ASSERT_EQ(run_program((folder / "device").string(), {}, folder).status, 0);

    const Result floating = pelk({"run", "--exact", "iris.net", "raw_valid.data"}, folder);
    ASSERT_EQ(floating.status, 0) << floating.err;
    EXPECT_EQ(read_text(folder / "floating.out"), floating.out);
    // This run starts from the inputs the conversion wrote, while the device scaled its own. The
    // outputs can be relied on to agree only if scaling and evaluation both do.
    const Result fixed = pelk_fixed({"run", "iris_fixed.net", "valid_fixed.data"}, folder);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(read_text(folder / "fixed.out"), without_warnings(fixed.out));
    // The inputs the device scales itself are those 'pelk convert' wrote.
    const Data converted = read_data(folder / "valid_fixed.data");
    const auto device_inputs = lines_of(read_text(folder / "fixed_inputs.out"));
    // A fatal check, since the loop indexes `device_inputs` by the number of converted pairs.
    ASSERT_EQ(device_inputs.size(), converted.pairs);
    for (size_t i = 0; i < converted.pairs; ++i) {
        std::string expected;
        // The data reader gives doubles, but these hold whole numbers, so they are printed as
        // integers. The space after each one, the last included, matches the device's "%ld "
        // format.
        for (double x : converted.in[i]) expected += std::to_string(static_cast<long>(x)) + " ";
        EXPECT_EQ(device_inputs[i], expected) << i;
    }
}

// One failing command line with its expected result. In the table, status 2 goes with a wrong
// command line and status 1 with files or networks that cannot be used.
struct BadExport {
    std::vector<std::string> args;
    int status;
    // Text to be found in the error line. The program's prefix is left out, as the test checks it
    // separately.
    const char *message;
};

// What a test run shows of a row: its command line, as typed.
[[maybe_unused]] void PrintTo(const BadExport &row, std::ostream *out) {
    for (size_t i = 0; i < row.args.size(); ++i) *out << (i > 0 ? " " : "") << row.args[i];
}

// The relative file names refer to files that `FailsWithOneLineAndWritesNothing` creates in its
// folder, so a row with a new network needs a line there too. The exceptions are meant to be
// absent: missing.net, missing.data and the folder no/such.
const BadExport kBadExports[] = {
    {{"export-c", "net.net"}, 2, "needs the source file to write: -o MODEL.c"},
    {{"export-c", "-o", "m.c"}, 2, "expects one network file"},
    {{"export-c", "net.net", "-o", "model.txt"}, 2, "-o: 'model.txt' must name a .c file"},
    {{"export-c", "net.net", "-o", "m.c", "--name", "2fast"}, 2, "--name: '2fast' is not a C name"},
    {{"export-c", "net.net", "-o", "m.c", "-n", "_x"}, 2, "-n: '_x' is not a C name"},
    {{"export-c", "missing.net", "-o", "m.c"}, 1, "cannot open 'missing.net': No such file or directory"},
    {{"export-c", "gaussian.net", "-o", "m.c"}, 1,
     "'gaussian.net': the output layer uses the gaussian activation function, which pelk does not run"},
    {{"export-c", "elliot.net", "-o", "m.c"}, 1,
     "'elliot.net': the hidden layers use the elliot activation function, which pelk does not run"},
    {{"export-c", "linear.net", "--fixed", "-o", "m.c"}, 1,
     "'linear.net': the output layer uses the linear activation function, which the fixed-point library does "
     "not run"},
    {{"export-c", "softmax.net", "--fixed", "-o", "m.c"}, 1,
     "'softmax.net': the output layer uses the softmax activation function, which the fixed-point library does "
     "not run"},
    {{"export-c", "hidden_softmax.net", "-o", "m.c"}, 1,
     "'hidden_softmax.net': the hidden layers use softmax, which pelk runs in the output layer only"},
    {{"export-c", "nan.net", "-o", "m.c"}, 1, "'nan.net': a weight into neuron 2 is not a number"},
    {{"export-c", "wide.fixed", "-o", "m.c"}, 1,
     "wide.fixed: the decimal point of the fixed-point network file does not read or is above 30"},
    {{"export-c", "half.fixed", "-o", "m.c"}, 1, "'half.fixed': a weight into neuron 2 is not a 32-bit integer"},
    {{"export-c", "cut.fixed", "-o", "m.c"}, 1, "cut.fixed: the connections of the network file do not read"},
    {{"export-c", "net.net", "-o", "m.c", "--data", dataset("iris.test")}, 2,
     "--data checks a conversion to fixed point: it needs --fixed"},
    {{"export-c", "net.net", "--fixed", "-o", "m.c", "--max-loss", "5"}, 2, "--max-loss needs --data"},
    {{"export-c", "net.net", "--fixed", "-o", "m.c", "-d", dataset("iris.test"), "-m", "-1"}, 2,
     "-m: -1 is out of range"},
    {{"export-c", "whole.fixed", "--fixed", "-o", "m.c", "--data", dataset("iris.test")}, 2,
     "--data: 'whole.fixed' is already a fixed-point network; give the floating one to check"},
    {{"export-c", "net.net", "--fixed", "-o", "m.c", "--data", dataset("digits.test")}, 1,
     "has 64 inputs and 10 outputs per pair, but the network 'net.net' has 4 and 3"},
    {{"export-c", "net.net", "--fixed", "-o", "m.c", "--data", "missing.data"}, 1, "cannot open 'missing.data'"},
    {{"export-c", "net.net", "-o", "no/such/m.c"}, 1, "cannot write 'no/such/m.c'"},
};

class CliBadExport : public ::testing::TestWithParam<BadExport> {};

// Softmax has no fixed-point form: convert refuses the network and writes
// nothing.
TEST(CliConvert, RefusesASoftmaxNetwork) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "1", "-q", "--hidden-activation",
                    "relu", "--output-activation", "softmax"},
                   folder)
                  .status,
              0);
    // Taken after training, which writes files itself, so that the comparison at the end covers
    // the conversion alone.
    const auto before = folder_listing(folder);
    const Result r = pelk({"convert", "net.net", "-o", "s.fixed"}, folder);
    expect_one_line_error(r, 1, "the fixed-point library cannot evaluate the softmax activation function of the output layer");
    EXPECT_EQ(folder_listing(folder), before);
}

// With --data, the fixed-point code is checked as 'pelk convert --data'
// checks its file, before anything is written: weights grown without a bound
// are refused; allowed a larger loss, the code is that of an export without
// the check.
TEST(CliExportCheck, RefusesLossyFixedPointCodeAndWritesNothing) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "wild.net", "--seed", "1", "-q"}, folder).status, 0);
    const Result refused = pelk({"export-c", "wild.net", "--fixed", "-o", "m.c", "--data", dataset("iris.test")}, folder);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("percentage points of accuracy"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--max-weight"), std::string::npos) << refused.err;
    // The network is the sole file left, so neither the source nor its header was written before
    // the refusal.
    EXPECT_EQ(folder_listing(folder), std::vector<std::string>{"wild.net"});

    // A loss in percentage points of accuracy cannot exceed 100, so this allowance lets the
    // network through whatever the check measures.
    const Result convert = pelk({"convert", "wild.net", "-o", "wild.fixed", "--data", dataset("iris.test"), "-O",
                                 "wild.data", "--max-loss", "100"},
                                folder);
    ASSERT_EQ(convert.status, 0) << convert.err;
    const Result allowed = pelk(
        {"export-c", "wild.net", "--fixed", "-o", "m.c", "-d", dataset("iris.test"), "--max-loss", "100"}, folder);
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    // The three lines of the check, as convert prints them.
    const auto check_of = [](const std::string &out) {
        // A missing "Check on '" makes `from` npos, and the searches that start there find nothing
        // either, so the result is an empty string and no exception. The text returned ends just
        // before the final percent sign.
        const size_t from = out.find("Check on '");
        const size_t to = out.find("%\n", out.find("accuracy: ", from));
        return from == std::string::npos || to == std::string::npos ? std::string() : out.substr(from, to - from);
    };
    // Two missing checks would both give an empty string and compare equal, so the text is first
    // required to be there.
    EXPECT_NE(check_of(allowed.out), "") << allowed.out;
    EXPECT_EQ(check_of(allowed.out), check_of(convert.out));
    // The second export goes to a folder of its own to keep the file name m.c. The model's name is
    // taken from it and appears in the code, so another file name would make the texts differ.
    fs::create_directory(folder / "plain");
    const Result plain = pelk({"export-c", "wild.net", "--fixed", "-o", "plain/m.c"}, folder);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_text(folder / "m.c"), read_text(folder / "plain/m.c"));
    EXPECT_EQ(read_text(folder / "m.h"), read_text(folder / "plain/m.h"));

    // Small weights pass the default allowance.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "tame.net", "--seed", "1", "-q", "--max-weight", "8"}, folder)
                  .status,
              0);
    // No `--max-loss` here: the bound on the weights alone has to bring the loss within the
    // default.
    const Result tame = pelk({"export-c", "tame.net", "--fixed", "-o", "tame.c", "--data", dataset("iris.test")}, folder);
    EXPECT_EQ(tame.status, 0) << tame.err;
    EXPECT_TRUE(fs::exists(folder / "tame.c") && fs::exists(folder / "tame.h"));
}

// Every row runs in a folder with the full set of broken networks, though it uses at most one or
// two of them.
TEST_P(CliBadExport, FailsWithOneLineAndWritesNothing) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "1", "-q"}, folder).status, 0);
    std::mt19937 random(1);
    const std::string text = read_text(folder / "net.net");
    // The numbers after the text are the hidden and the output function. Each of these files keeps
    // one layer's function acceptable, so the error can be traced to the other one.
    write_text(folder / "gaussian.net", rewrite_network(text, 3, 7, 0.5, 0.5, 1.0, random));
    write_text(folder / "elliot.net", rewrite_network(text, 9, 3, 0.5, 0.5, 1.0, random));
    write_text(folder / "softmax.net", rewrite_network(text, 11, 13, 0.5, 0.5, 1.0, random));
    write_text(folder / "hidden_softmax.net", rewrite_network(text, 13, 3, 0.5, 0.5, 1.0, random));
    write_text(folder / "linear.net", rewrite_network(text, 3, 0, 0.5, 0.5, 1.0, random));
    // The smallest network by hand: neuron 0 is the input, 1 the bias and 2 the output, which
    // takes two connections. That is why the messages speak of neuron 2.
    write_text(folder / "nan.net", "PELK_FLO_1.1\n2 0.7 1.0 0 3 3 0.5 0.5\n2 2\n0 0\n2 0\n(0 nan) (1 2)\n");
    // The second line of a fixed-point file is the decimal point; 31 is the first value above the
    // limit of 30.
    write_text(folder / "wide.fixed", "PELK_FIX_1.1\n31\n2 0.7 1.0 0 3 3 128 128\n2 2\n0 0\n2 0\n(0 1) (1 2)\n");
    write_text(folder / "half.fixed", "PELK_FIX_1.1\n8\n2 0.7 1.0 0 3 3 128 128\n2 2\n0 0\n2 0\n(0 1.5) (1 2)\n");
    // A valid file, needed for the row that asks to check a network which is in fixed point
    // already.
    write_text(folder / "whole.fixed", "PELK_FIX_1.1\n8\n2 0.7 1.0 0 3 3 128 128\n2 2\n0 0\n2 0\n(0 1) (1 2)\n");
    // Source 7 does not exist, as the two layers of two hold neurons 0 to 3.
    write_text(folder / "cut.fixed", "PELK_FIX_1.1\n8\n2 0.7 1.0 0 3 3 128 128\n2 2\n0 0\n2 0\n(0 1) (7 2)\n");
    // The listing has to follow the last file written above; anything that appears later comes
    // from the failed export.
    const auto before = folder_listing(folder);
    const Result r = pelk(GetParam().args, folder);
    expect_one_line_error(r, GetParam().status, GetParam().message);
    // The search is tied to position 0, so the error has to begin with the command's name.
    EXPECT_EQ(r.err.rfind("pelk export-c: ", 0), 0u) << r.err;
    EXPECT_EQ(folder_listing(folder), before) << "a failed run left a file";
}

// Google Test requires distinct names within a suite; `case_name` gets the row's index along with
// its arguments.
INSTANTIATE_TEST_SUITE_P(Table, CliBadExport, ::testing::ValuesIn(kBadExports),
                         [](const auto &row) { return case_name(row.index, row.param.args); });

// What pelk_run never evaluates does not stand in the way: the hidden
// function of a network without hidden layers.
TEST(CliExportInputs, AnUnusedHiddenFunctionIsNoObstacle) {
    const fs::path folder = test_folder();
    write_text(folder / "two.net", "PELK_FLO_1.1\n2 0.7 1.0 0 7 3 0.5 0.5\n2 2\n0 0\n2 0\n(0 0.5) (1 2)\n");
    const Result r = pelk({"export-c", "two.net", "-o", "two.c"}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    // No trace of a hidden function may be in the source: the export leaves it out instead of
    // merely tolerating it.
    EXPECT_EQ(read_text(folder / "two.c").find("two_hidden"), std::string::npos);
    EXPECT_NE(read_text(folder / "two.h").find("void two_run(const double *input, double *output);"),
              std::string::npos);
}

}  // namespace
