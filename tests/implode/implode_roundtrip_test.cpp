// Proves that what the coder writes decodes to the input, with exactly the reported size, for many kinds of input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "implode_decoder.h"
#include "implode_fixture.h"

namespace tolva::test {
namespace {

// Implodes, checks the size contract and decodes; returns the decoder's view.
Decoded round_trip(const TempDir& dir, const std::vector<unsigned char>& data, int level = 5,
                   std::size_t block = 4096) {
    // The decoder gets nothing but the coded bytes, the original length and the flags of this run,
    // so a wrong flag shows up as a failed or different decode.
    ImplodeRun run = implode_bytes(dir, data, level, -1, block);
    EXPECT_EQ(run.result, ZE_OK);
    EXPECT_EQ(run.size, run.bytes.size()) << "imp_size must equal the bytes imp_p2 writes";
    std::string why;
    auto decoded = implode_decode(run.bytes.data(), run.bytes.size(), data.size(), run.flags, &why);
    EXPECT_TRUE(decoded.has_value()) << why;
    // EXPECT_TRUE records a failure but does not leave the function, so this return keeps an empty
    // optional from being dereferenced below.
    if (!decoded) return {};
    // Comparing inside EXPECT_TRUE keeps a failure from printing both whole buffers.
    EXPECT_TRUE(decoded->data == data) << "decoded data differ from the input";
    for (const DecodedItem& item : decoded->items) {
        if (item.literal) continue;
        EXPECT_NE(item.distance, 1u);
        // Flag bit 2 marks the 8K window. The limit is then 8192 - 320 = 7872, otherwise 4096 -
        // 320 = 3776.
        EXPECT_LE(item.distance, ((run.flags & 2) ? 8192u : 4096u) - 320u);
    }
    return *decoded;
}

// Holds a generator rather than the data, so an input is built only when its test runs. The name
// becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct Input {
    const char* name;
    std::function<std::vector<unsigned char>()> make;
};

std::vector<unsigned char> repeat_byte(std::size_t n, unsigned char c) { return std::vector<unsigned char>(n, c); }

std::vector<unsigned char> zeros_then_text(std::size_t zeros) {
    std::vector<unsigned char> v(zeros, 0);
    auto t = skewed_text(3000, 9);
    v.insert(v.end(), t.begin(), t.end());
    return v;
}

std::vector<unsigned char> man_text() {
    std::vector<unsigned char> v;
    // A file that cannot be opened adds no bytes, so one present file is enough. Generated text
    // steps in only when both give nothing.
    for (const char* f : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
        std::ifstream in(f, std::ios::binary);
        v.insert(v.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return v.empty() ? skewed_text(50000, 3) : v;
}

std::vector<unsigned char> host_binary() {
    std::ifstream in("/bin/ls", std::ios::binary);
    // The extra parentheses around the first iterator make this a variable; without them it would
    // declare a function.
    std::vector<unsigned char> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (v.size() > 200000) v.resize(200000);
    return v.empty() ? binary_like(100000, 4) : v;
}

// The sizes sit on both sides of the points where behaviour changes: 5631 and 5632 for the window,
// 12287 to 12289 for the ring.
const Input kInputs[] = {
    {"one_byte", [] { return bytes_of("x"); }},
    {"two_bytes", [] { return bytes_of("xy"); }},
    {"short_text", [] { return bytes_of("hello, hello, hello world"); }},
    {"abc_120", [] { return repeated("abc", 120); }},
    {"run_of_one_byte", [] { return repeat_byte(10000, 'q'); }},
    {"run_of_zeros", [] { return repeat_byte(30000, 0); }},
    {"zeros_first_short", [] { return zeros_then_text(5); }},
    {"zeros_first_long", [] { return zeros_then_text(700); }},
    {"random_small", [] { return random_bytes(1000, 1); }},
    {"random_5631", [] { return random_bytes(5631, 2); }},
    {"random_5632", [] { return random_bytes(5632, 3); }},
    {"text_5631", [] { return skewed_text(5631, 4); }},
    {"text_5632", [] { return skewed_text(5632, 5); }},
    {"text_12287", [] { return skewed_text(12287, 6); }},
    {"text_12288", [] { return skewed_text(12288, 7); }},
    {"text_12289", [] { return skewed_text(12289, 8); }},
    {"text_ring_wraps", [] { return skewed_text(100000, 10); }},
    {"binary_like", [] { return binary_like(60000, 11); }},
    {"random_spills", [] { return random_bytes(70000, 12); }},
    {"license_text", man_text},
    {"host_binary", host_binary},
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<Input, int>> {};

TEST_P(RoundTrip, DecodesToInputWithReportedSize) {
    TempDir dir;
    const auto& [input, level] = GetParam();
    round_trip(dir, input.make(), level);
}

// Each of the 21 inputs runs at three levels, 63 tests in all, with names such as one_byte_level0.
INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip, ::testing::Combine(::testing::ValuesIn(kInputs), ::testing::Values(0, 5, 9)),
                         [](const auto& test_case) {
                             return std::string(std::get<0>(test_case.param).name) + "_level" +
                                    std::to_string(std::get<1>(test_case.param));
                         });

}  // namespace
}  // namespace tolva::test
