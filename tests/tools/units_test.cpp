// Scaling kept with the model: the ranges of 'pelk data scale' travel from
// the data to the network, and run, test and convert take and give values in
// the user's own units.

#include <cmath>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// Numbers as strtod reads them: decimals and the "%a" form of --exact.
std::vector<std::vector<double>> numbers_per_line(const std::string &text) {
    std::vector<std::vector<double>> rows;
    for (const std::string &line : lines_of(text)) {
        std::istringstream in(line);
        std::vector<double> row;
        for (std::string word; in >> word;) row.push_back(std::strtod(word.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

std::string mse_line(const std::string &out) {
    const std::string mse = after(out, "Mean square error: ");
    return mse.empty() ? "?" : mse;
}

// Iris in made-up units: centimetres around 100 rather than -1..1.
void write_raw_iris(const fs::path &path) {
    const Data iris = read_data(dataset("iris.train"));
    std::string text = std::to_string(iris.pairs) + " 4 3\n";
    char buffer[32];
    for (size_t i = 0; i < iris.pairs; ++i) {
        for (double x : iris.in[i]) {
            std::snprintf(buffer, sizeof buffer, "%.6f ", 100 + 20 * x);
            text += buffer;
        }
        text += "\n";
        for (double y : iris.out[i]) text += std::to_string(static_cast<int>(y)) + " ";
        text += "\n";
    }
    write_text(path, text);
}

TEST(CliUnits, ANetworkTrainedOnScaledDataTakesTheOriginalUnits) {
    const fs::path folder = test_folder();
    write_raw_iris(folder / "raw.data");
    ASSERT_EQ(pelk({"data", "scale", "raw.data", "--inputs", "-1,1", "-o", "train.data"}, folder).status, 0);
    const Result train = pelk({"train", "train.data", "-o", "net.net", "--layers", "4,8,3", "--epochs", "150",
                               "--seed", "2", "--test", "raw.data", "-q"},
                              folder);
    ASSERT_EQ(train.status, 0) << train.err;
    EXPECT_EQ(read_text(folder / "net.net.scale"), read_text(folder / "train.data.scale"));

    // Raw data and its scaled copy score alike (the copy's values carry six
    // decimals, the raw ones are scaled exactly).
    const Result raw = pelk({"test", "net.net", "raw.data"}, folder), scaled = pelk({"test", "net.net", "train.data"}, folder);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_NEAR(std::stod(mse_line(raw.out)), std::stod(mse_line(scaled.out)), 1e-6);
    EXPECT_EQ(raw.out.substr(raw.out.find("Accuracy")), scaled.out.substr(scaled.out.find("Accuracy")));
    EXPECT_EQ(raw.out.find("units"), std::string::npos) << "the outputs are not scaled";
    EXPECT_NE(train.out.find("Test on 'raw.data': mean square error " + mse_line(raw.out)), std::string::npos)
        << train.out;

    // Standard input in the original units, too.
    const Data data = read_data(folder / "raw.data");
    std::string input;
    for (size_t i = 0; i < 5; ++i) {
        for (double x : data.in[i]) input += std::to_string(x) + " ";
        input += "\n";
    }
    const auto from_stdin = numbers_per_line(pelk({"run", "net.net"}, folder, input).out);
    const auto from_scaled = numbers_per_line(pelk({"run", "net.net", "train.data"}, folder).out);
    ASSERT_EQ(from_stdin.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(from_stdin[i][k], from_scaled[i][k], 2e-6);

    // A network without the file works in its own units, as before.
    fs::copy_file(folder / "net.net", folder / "bare.net");
    EXPECT_NE(pelk({"run", "bare.net"}, folder, input).out, pelk({"run", "net.net"}, folder, input).out);
}

TEST(CliUnits, ScaledOutputsComeBackInTheDataUnits) {
    const fs::path folder = test_folder();
    // Temperatures from 20 to 50 along x from 0 to 50.
    std::string text = "40 1 1\n";
    for (int i = 0; i < 40; ++i) {
        const double x = 50.0 * i / 39;
        text += std::to_string(x) + "\n" + std::to_string(20 + 0.5 * x + 5 * std::sin(x / 8)) + "\n";
    }
    write_text(folder / "raw.data", text);
    ASSERT_EQ(pelk({"data", "scale", "raw.data", "--inputs", "-1,1", "--outputs", "0,1", "-o", "train.data"}, folder)
                  .status,
              0);
    ASSERT_EQ(pelk({"train", "train.data", "-o", "net.net", "--layers", "1,6,1", "--epochs", "300", "--seed", "4",
                    "--output-activation", "sigmoid", "-q"},
                   folder)
                  .status,
              0);
    fs::copy_file(folder / "net.net", folder / "bare.net");
    const Data raw = read_data(folder / "raw.data");
    double low = INFINITY, high = -INFINITY;
    for (const auto &y : raw.out) low = std::min(low, y[0]), high = std::max(high, y[0]);

    // The same network without its scale file gives the network's units (on
    // a copy of the scaled data that does not say it is scaled).
    fs::copy_file(folder / "train.data", folder / "plain.data");
    const auto user = numbers_per_line(pelk({"run", "--exact", "net.net", "train.data"}, folder).out);
    const auto own = numbers_per_line(pelk({"run", "--exact", "bare.net", "plain.data"}, folder).out);
    ASSERT_EQ(user.size(), 40u);
    double squares = 0;
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(user[i][0], low + (own[i][0] - 0) * (high - low) / 1) << i;
        squares += std::pow(user[i][0] - raw.out[i][0], 2);
    }
    EXPECT_LT(squares / 40, 10.0) << "learnt: the outputs vary by about 28";

    // pelk test gives the error in the data's units beside the network's.
    const Result test = pelk({"test", "net.net", "raw.data"}, folder);
    const std::string in_data_units = after(test.out, "Mean square error in the data's units: ");
    ASSERT_FALSE(in_data_units.empty()) << test.out;
    const double network_mse = std::stod(mse_line(pelk({"test", "bare.net", "plain.data"}, folder).out));
    EXPECT_NEAR(std::stod(in_data_units), squares / 40, 1e-3 * std::stod(in_data_units) + 1e-6);
    EXPECT_NEAR(std::stod(in_data_units), network_mse * (high - low) * (high - low), 1e-3 * std::stod(in_data_units) + 1e-6);
}

TEST(CliUnits, ConvertCarriesTheScaleFileAndScalesTheData) {
    const fs::path folder = test_folder();
    write_raw_iris(folder / "raw.data");
    ASSERT_EQ(pelk({"data", "scale", "raw.data", "--inputs", "-1,1", "-o", "train.data"}, folder).status, 0);
    ASSERT_EQ(pelk({"train", "train.data", "-o", "net.net", "--epochs", "50", "--seed", "2", "-q"}, folder).status, 0);
    const Result convert =
        pelk({"convert", "net.net", "-o", "fixed.net", "--data", "raw.data", "-O", "fixed.data"}, folder);
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(convert.err, "") << "the raw data is brought within -1..1 first";
    EXPECT_EQ(read_text(folder / "fixed.net.scale"), read_text(folder / "net.net.scale"));
    // The raw data converted equals the scaled data converted, up to the
    // six decimals the scaled file keeps.
    ASSERT_EQ(pelk({"convert", "net.net", "-o", "fixed2.net", "--data", "train.data", "-O", "fixed2.data"}, folder)
                  .status,
              0);
    const Data a = read_data(folder / "fixed.data"), b = read_data(folder / "fixed2.data");
    for (size_t i = 0; i < a.pairs; ++i)
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(a.in[i][k], b.in[i][k], 1.0);
    // Converting a network without one removes an old scale file.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "plain.net", "--epochs", "1", "-q"}, folder).status, 0);
    ASSERT_EQ(pelk({"convert", "plain.net", "-o", "fixed.net"}, folder).status, 0);
    EXPECT_FALSE(fs::exists(folder / "fixed.net.scale"));
}

TEST(CliUnits, AScaleFileOfAnotherShapeIsRefused) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "1", "-q"}, folder).status, 0);
    write_text(folder / "net.net.scale", "PELK_SCALE_1.0\ninputs 3 none\noutputs 3 none\n");
    const std::string message = "'net.net.scale' describes 3 inputs and 3 outputs, but the network 'net.net' has 4 and 3";
    expect_one_line_error(pelk({"run", "net.net"}, folder, "0 0 0 0\n"), 1, message);
    expect_one_line_error(pelk({"test", "net.net", dataset("iris.test")}, folder), 1, message);
    expect_one_line_error(pelk({"convert", "net.net", "-o", "fixed.net"}, folder), 1, message);
    expect_one_line_error(pelk({"export-c", "net.net", "-o", "model.c"}, folder), 1, message);
    write_text(folder / "net.net.scale", "PELK_SCALE_1.0\ninputs 4 -1 1\n0 1\n1 2\n3 4\n5 six\noutputs 3 none\n");
    expect_one_line_error(pelk({"run", "net.net"}, folder, "0 0 0 0\n"), 1,
                          "net.net.scale:6: expected the smallest and the largest value of inputs column 4");
    write_text(folder / "net.net.scale", "scale\n");
    expect_one_line_error(pelk({"test", "net.net", dataset("iris.test")}, folder), 1,
                          "net.net.scale:1: the first line is not PELK_SCALE_1.0: not a pelk scale file");
    for (const char *name : {"fixed.net", "model.c", "model.h"}) EXPECT_FALSE(fs::exists(folder / name)) << name;

    // Training on unscaled data drops the scale file of an earlier network.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "1", "-q"}, folder).status, 0);
    EXPECT_FALSE(fs::exists(folder / "net.net.scale"));
}

}  // namespace
