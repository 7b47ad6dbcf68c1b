// Files under a process locale whose decimal point is a comma: written and
// read by the C locale's rules all the same. The locale is the system's
// de_DE.UTF-8, else one generated with localedef into the tests' folder.
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Makes the decimal-comma locale the process's; false when it cannot be had.
bool use_decimal_comma_locale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        const std::string folder = std::string(PELK_TEST_TMP_DIR) + "/locales";
        const std::string target = folder + "/de_DE.UTF-8";
        struct stat info {};
        if (stat(target.c_str(), &info) != 0) {
            // Generated under a name of this process, then renamed: tests
            // running side by side never see half a locale.
            mkdir(folder.c_str(), 0755);
            const std::string building = target + "." + std::to_string(getpid());
            const std::string command = "localedef -i de_DE -f UTF-8 '" + building + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return false;
            if (std::rename(building.c_str(), target.c_str()) != 0)
                (void)std::system(("rm -rf '" + building + "'").c_str());  // another test was first
        }
        setenv("LOCPATH", folder.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return false;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 0.75);
    return std::string(text) == "0,75";
}

struct CLocaleAgain {
    ~CLocaleAgain() { std::setlocale(LC_ALL, "C"); }
};

std::string saved_network(pelk_network *net, bool fixed) {
    const std::string path = temp_path(fixed ? "fixed.net" : "saved.net");
    if (fixed)
        pelk_save_to_fixed(net, path.c_str());
    else
        pelk_save(net, path.c_str());
    return read_file(path);
}

std::string saved_data(pelk_train_data *data, bool fixed) {
    const std::string path = temp_path(fixed ? "fixed.data" : "saved.data");
    if (fixed)
        pelk_save_train_to_fixed(data, path.c_str(), 8);
    else
        pelk_save_train(data, path.c_str());
    return read_file(path);
}

}  // namespace

TEST(DecimalCommaLocale, FilesAreWrittenAndReadAsInTheCLocale) {
    // Everything written first in the C locale.
    NetworkPtr net(pelk_create(0.75f, 0.7f, 3, 2u, 3u, 1u));
    pelk_randomize_weights(net.get(), kFixed ? -200 : -0.8, kFixed ? 200 : 0.8);
    const std::string data_text = kFixed ? "2 2 1\n12 -7 \n3 \n40 5 \n-6 \n" : "2 2 1\n0.75 -1.5 \n3.25 \n1e-7 0.5 \n-2 \n";
    const std::string data_path = temp_path("c.data");
    write_file(data_path, data_text);
    DataPtr data(pelk_read_train_from_file(data_path.c_str()));
    ASSERT_NE(data, nullptr);
    const std::string network_bytes = saved_network(net.get(), false);
    const std::string fixed_network_bytes = saved_network(net.get(), true);
    const std::string data_bytes = saved_data(data.get(), false);
    const std::string fixed_data_bytes = saved_data(data.get(), true);

    CLocaleAgain restore;
    if (!use_decimal_comma_locale()) GTEST_SKIP() << "no decimal-comma locale: neither de_DE.UTF-8 nor localedef";

    // The same bytes, points and all.
    EXPECT_EQ(saved_network(net.get(), false), network_bytes);
    EXPECT_EQ(saved_network(net.get(), true), fixed_network_bytes);
    EXPECT_EQ(saved_data(data.get(), false), data_bytes);
    EXPECT_EQ(saved_data(data.get(), true), fixed_data_bytes);
    EXPECT_NE(network_bytes.find("0.750000"), std::string::npos);

    // Files with points read as they read in the C locale.
    DataPtr read_here(pelk_read_train_from_file(data_path.c_str()));
    ASSERT_NE(read_here, nullptr);
    for (uint32_t i = 0; i < data->num_data; ++i) {
        for (uint32_t k = 0; k < data->num_input; ++k) EXPECT_EQ(read_here->inputs[i][k], data->inputs[i][k]);
        EXPECT_EQ(read_here->outputs[i][0], data->outputs[i][0]);
    }
    const std::string net_path = temp_path("c.net");
    write_file(net_path, network_bytes);
    NetworkPtr loaded(pelk_create_from_file(net_path.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->connection_rate, net->connection_rate);
    EXPECT_EQ(loaded->learning_rate, net->learning_rate);
    EXPECT_EQ(saved_network(loaded.get(), false), network_bytes);
}
