// The C library gives the program's bytes: its archive of a file equals the
// program's, its forced implode forms and shrunk data read back in both
// extractors, contexts on several threads agree with one, and bad calls fail
// with a status and leave nothing behind.
#include <thread>

#include "e2e_harness.h"
#include "lib_fixture.h"
#include "support/data.h"
#include "tolva.h"

namespace tolva::e2e {
namespace {

using support::Bytes;


// Builds an item that only borrows its name and data: both pointers lead into the caller's
// strings, so those must outlive the archive call. Starting from a zeroed struct leaves fields not
// set here, such as attributes, date and precompressed, at 0 until a test sets them.
tolva_item item(const char* name, const std::string& data, uint32_t method, uint32_t window = TOLVA_WINDOW_AUTO,
                uint32_t literal_tree = TOLVA_LITERAL_TREE_AUTO, uint32_t level = TOLVA_LEVEL_DEFAULT) {
    tolva_item it{};
    it.name = name;
    it.data = data.data();
    it.size = data.size();
    // DOS times count in steps of two seconds, so the even 40 is held exactly. It must stay the
    // same moment as kFileTime.
    it.dos_time = tolva_dos_time(2020, 9, 13, 12, 26, 40);
    it.method = method;
    it.window = window;
    it.literal_tree = literal_tree;
    it.level = level;
    return it;
}

// What tolva_decompress gives, or "(status)" when it fails.
std::string decompressed(tolva_context* ctx, uint32_t method, uint16_t flags, const std::string& data,
                         std::size_t size) {
    uint8_t* out = nullptr;
    size_t out_size = 1;
    // The size goes in as the expected length of the content, and the output is looked at only
    // after TOLVA_OK. A failure comes back as text, so a test can compare content and errors with
    // the same string check.
    const tolva_status status = tolva_decompress(ctx, data.data(), data.size(), method, flags, size, &out, &out_size);
    if (status != TOLVA_OK) return "(" + std::string(tolva_status_text(status)) + ")";
    EXPECT_EQ(out_size, size);
    return take(out, out_size);
}

// If this and the date in item() drift apart, the entry headers differ and the byte-for-byte
// comparison fails, however well the data was coded.
constexpr long kFileTime = 1600000000;  // 2020-09-13 12:26:40 UTC, as the items are dated

// One input coded twice: by the program from the options, and by the library from the method and
// level. Both sides must ask for the same thing, so "-9" goes with level 9, and a row without a
// digit option carries level 5.
struct ProgramCase {
    const char* label;
    std::string data;
    std::vector<std::string> options;  // the program's
    uint32_t method;                   // the item that must give the same archive
    uint32_t level;
};

// Fixture for the tests that work with files and run the program or the extractors. The
// LibraryCalls tests stay within the process and do without it.
class LibraryTest : public E2eTest {};

TEST_F(LibraryTest, ArchiveOfOneFileEqualsTheProgramsByteForByte) {
    // The sizes 5631 and 5632 are one byte apart, on either side of the change from the 4K to the
    // 8K window. The items leave the window on automatic, so the library has to change over at the
    // same byte as the program.
    const ProgramCase cases[] = {
        {"4K window", text(support::plain_text(3000, 1)), {"-i"}, TOLVA_METHOD_IMPLODED, 5},
        {"last 4K size", text(support::skewed_text(5631, 2)), {"-i"}, TOLVA_METHOD_IMPLODED, 5},
        {"first 8K size", text(support::skewed_text(5632, 2)), {"-i"}, TOLVA_METHOD_IMPLODED, 5},
        {"8K, large", text(support::skewed_text(200000, 3)), {"-i"}, TOLVA_METHOD_IMPLODED, 5},
        {"binary, level 9", text(support::binary_like(30000, 4)), {"-i", "-9"}, TOLVA_METHOD_IMPLODED, 9},
        {"binary, level 0", text(support::binary_like(30000, 4)), {"-i", "-0"}, TOLVA_METHOD_IMPLODED, 0},
        {"shrunk, table cleared", text(support::text_like(120000, 5)), {"-s"}, TOLVA_METHOD_SHRUNK, 5},
        {"shrunk, short", "abracadabra abracadabra abracadabra", {"-s"}, TOLVA_METHOD_SHRUNK, 5},
    };
    Context c;
    for (const ProgramCase& pc : cases) {
        SCOPED_TRACE(pc.label);
        write_file("FILE.DAT", pc.data);
        // This has to follow the write, which sets the modification time to now.
        set_mtime("FILE.DAT", kFileTime);
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), pc.options.begin(), pc.options.end());
        args.insert(args.end(), {"OUT", "FILE.DAT"});
        ASSERT_EQ(run(args).status, 0);
        const std::string program = read_file("OUT.ZIP");
        // The program picks the method itself from its options and the data. Stopping here keeps a
        // different choice from showing up below as an unexplained difference in bytes.
        ASSERT_EQ(list_archive(program).entries.at(0).method, pc.method) << "the program chose another method";
        const std::string library = archive_of(
            c.ctx, {item("FILE.DAT", pc.data, pc.method, TOLVA_WINDOW_AUTO, TOLVA_LITERAL_TREE_AUTO, pc.level)});
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary archives.
        EXPECT_TRUE(program == library);
        // With the archive gone, the next case creates a new one instead of updating this one.
        ASSERT_EQ(run_command({"rm", "OUT.ZIP"}).status, 0);
    }
}

TEST_F(LibraryTest, ForcedImplodeFormsAndShrunkDataReadBackInBothExtractorsAndTheLibrary) {
    struct Form {
        const char* name;
        uint32_t window, literal_tree;
        // The general purpose flags expected for the form: 2 for the 8K window plus 4 for the
        // literal tree, so 8K with a tree gives 2 + 4 = 6 and 4K without one gives 0.
        uint16_t flags;
    };
    // All four pairings of window and literal tree. Their order counts, because the listed entries
    // are later matched to them by index.
    const Form forms[] = {
        {"F4T.DAT", TOLVA_WINDOW_4K, TOLVA_LITERAL_TREE_ON, 4},
        {"F4R.DAT", TOLVA_WINDOW_4K, TOLVA_LITERAL_TREE_OFF, 0},
        {"F8T.DAT", TOLVA_WINDOW_8K, TOLVA_LITERAL_TREE_ON, 6},
        {"F8R.DAT", TOLVA_WINDOW_8K, TOLVA_LITERAL_TREE_OFF, 2},
    };
    // Small and large inputs, literals that pay to code and ones that do
    // not, distances beyond 4 KiB, nothing at all.
    const std::pair<const char*, std::string> inputs[] = {
        {"skewed", text(support::skewed_text(40000, 6))},
        {"noise", text(support::random_bytes(3000, 7))},
        {"far", text(support::random_bytes(6000, 8)) + text(support::random_bytes(6000, 8))},
        {"one", "x"},
        {"empty", ""},
    };
    Context c;
    // In the "far" input the second 6000 bytes repeat the first, so the matches lie 6000 bytes
    // back: within reach of an 8K window but not of a 4K one.
    for (const auto& [label, data] : inputs) {
        SCOPED_TRACE(label);
        // The items point into data, which refers to an element of inputs and so outlives the
        // archive call at the end of this round.
        std::vector<tolva_item> items;
        std::map<std::string, std::string> expected;
        for (const Form& f : forms) {
            uint8_t* out = nullptr;
            size_t size = 0;
            // No form has this value, so a call that left the flags unwritten would fail the check
            // below.
            uint16_t flags = 0xFFFF;
            ASSERT_EQ(tolva_implode(c.ctx, data.data(), data.size(), f.window, f.literal_tree, 5, &flags, &out, &size),
                      TOLVA_OK);
            EXPECT_EQ(flags, f.flags) << f.name;
            EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_IMPLODED, flags, take(out, size), data.size()), data) << f.name;
            items.push_back(item(f.name, data, TOLVA_METHOD_IMPLODED, f.window, f.literal_tree));
            expected[f.name] = data;
        }
        uint8_t* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(tolva_shrink(c.ctx, data.data(), data.size(), &out, &size), TOLVA_OK);
        EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_SHRUNK, 0, take(out, size), data.size()), data);
        // Stored data is its own compressed form, so the input serves as both argument and
        // expected result.
        EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_STORED, 0, data, data.size()), data);
        items.push_back(item("SHRUNK.DAT", data, TOLVA_METHOD_SHRUNK));
        items.push_back(item("STORED.DAT", data, TOLVA_METHOD_STORED));
        expected["SHRUNK.DAT"] = expected["STORED.DAT"] = data;
        write_file("FORMS.ZIP", archive_of(c.ctx, items, "forms"));
        const ListedArchive listed = list_archive(read_file("FORMS.ZIP"));
        // Fatal on a mismatch, because the loop below indexes the entries without a check of its
        // own.
        ASSERT_EQ(listed.entries.size(), items.size());
        EXPECT_EQ(listed.comment, "forms");
        // The four forms were added first, so entry i belongs to form i; the shrunk and stored
        // entries come after them.
        for (std::size_t i = 0; i < std::size(forms); ++i) EXPECT_EQ(listed.entries[i].flags, forms[i].flags);
        expect_archive_ok("FORMS.ZIP", expected);
    }
}

TEST_F(LibraryTest, ContextsOnSeveralThreadsGiveTheBytesOfOne) {
    // Inputs of growing size, so that each context also makes its coders
    // anew, and short ones whose end the match finder compares against
    // bytes a longer input before them would leave in its ring.
    std::vector<std::string> inputs;
    // The shift multiplies by 8 each time, giving 1000, 8000, 64000 and 512000 bytes.
    for (std::uint32_t i = 0; i < 4; ++i) inputs.push_back(text(support::skewed_text(1000u << (3 * i), 10 + i)));
    for (const std::size_t size : {186u, 2101u, 11549u, 129u, 1677u})
        inputs.push_back(text(support::plain_text(size, static_cast<std::uint32_t>(size))));
    // Codes every input with one context, starting at index first and wrapping around. Results are
    // filed by input, not by turn: imploded data of input i at 2 * i, shrunk data at 2 * i + 1.
    // Runs in different orders can therefore be compared directly.
    const auto code_all = [&](tolva_context* ctx, std::size_t first) {
        std::vector<std::string> results(2 * inputs.size());
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            // With nine inputs, first = 3 gives the order 3, 4, ... 8, 0, 1, 2.
            const std::size_t i = (first + k) % inputs.size();  // each thread in another order
            uint8_t* out = nullptr;
            size_t size = 0;
            uint16_t flags = 0;
            // A failed call leaves its slot empty. The check on the single context's results, or
            // the comparison with them, then reports it.
            if (tolva_implode(ctx, inputs[i].data(), inputs[i].size(), 0, 0, 5, &flags, &out, &size) == TOLVA_OK)
                results[2 * i] = take(out, size);
            if (tolva_shrink(ctx, inputs[i].data(), inputs[i].size(), &out, &size) == TOLVA_OK)
                results[2 * i + 1] = take(out, size);
            // And the decoders on the same thread give the inputs back.
            if (decompressed(ctx, TOLVA_METHOD_IMPLODED, flags, results[2 * i], inputs[i].size()) != inputs[i] ||
                decompressed(ctx, TOLVA_METHOD_SHRUNK, 0, results[2 * i + 1], inputs[i].size()) != inputs[i])
                results[2 * i] = "(no round trip)";
        }
        return results;
    };
    Context one;
    const std::vector<std::string> expected = code_all(one.ctx, 0);
    for (const std::string& r : expected) ASSERT_FALSE(r.empty());

    // Sized before any thread starts and not resized afterwards. Each thread assigns only its own
    // element, so no lock is needed.
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&, t] {
            tolva_context* ctx = nullptr;
            // Returning early leaves got[t] empty, which cannot equal the expected results, so the
            // failure still shows.
            if (tolva_context_new(&ctx) != TOLVA_OK) return;
            // The second round, whose results are the ones compared, starts one input further on,
            // with a context that has already coded every input.
            for (int round = 0; round < 2; ++round) got[t] = code_all(ctx, t + static_cast<std::size_t>(round));
            tolva_context_free(ctx);
        });
    }
    // The results may be read only after the joins, and destroying a thread that was not joined
    // would end the process.
    for (std::thread& t : threads) t.join();
    for (const auto& results : got) EXPECT_TRUE(results == expected);
}

TEST(LibraryCalls, BadCallsFailWithAStatusAndNoOutput) {
    Context c;
    const char data[] = "data";
    // A non-null marker that is never dereferenced: finding nullptr afterwards shows that the
    // failing call itself cleared the output.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t size = 1;
    // Sets the marker again before each call, so a nullptr left by an earlier failure cannot pass
    // for a new one.
    const auto implode = [&](const void* in, size_t n, uint32_t window, uint32_t tree, uint32_t level) {
        out = reinterpret_cast<uint8_t*>(1);
        return tolva_implode(c.ctx, in, n, window, tree, level, nullptr, &out, &size);
    };
    EXPECT_EQ(implode(data, 4, 3, 0, 5), TOLVA_E_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(implode(data, 4, 0, 3, 5), TOLVA_E_ARGUMENT);
    EXPECT_EQ(implode(data, 4, 0, 0, 10), TOLVA_E_ARGUMENT);
    EXPECT_EQ(implode(nullptr, 4, 0, 0, 5), TOLVA_E_ARGUMENT);
    // The buffer holds only a few bytes, so the claimed 2 GiB must be turned down on the number
    // alone.
    EXPECT_EQ(implode(data, size_t{0x80000000u}, 0, 0, 5), TOLVA_E_TOO_BIG);  // refused before reading
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tolva_implode(nullptr, data, 4, 0, 0, 5, nullptr, &out, &size), TOLVA_E_ARGUMENT);
    EXPECT_EQ(tolva_implode(c.ctx, data, 4, 0, 0, 5, nullptr, nullptr, &size), TOLVA_E_ARGUMENT);
    EXPECT_EQ(tolva_implode(c.ctx, data, 4, 0, 0, 5, nullptr, &out, nullptr), TOLVA_E_ARGUMENT);
    EXPECT_EQ(tolva_implode_into(c.ctx, data, 4, 0, 0, 5, nullptr, nullptr, 10, &size), TOLVA_E_ARGUMENT);
    EXPECT_EQ(tolva_shrink(c.ctx, nullptr, 1, &out, &size), TOLVA_E_ARGUMENT);
    EXPECT_EQ(tolva_shrink(c.ctx, data, size_t{0x80000000u}, &out, &size), TOLVA_E_TOO_BIG);
    EXPECT_EQ(tolva_context_new(nullptr), TOLVA_E_ARGUMENT);

    // An archive names the item it refuses, before it codes anything.
    const std::string a = "a", b = "b";  // items point into them
    // Items are counted from 0, so the second one is "item 1" in the messages. The first stays
    // valid throughout, which leaves the second as the one to be named.
    std::vector<tolva_item> items = {item("A", a, TOLVA_METHOD_STORED), item("B", b, 8)};
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(tolva_message(c.ctx), "item 1 (B): unknown method");
    items[1] = item(nullptr, b, TOLVA_METHOD_STORED);
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    EXPECT_STREQ(tolva_message(c.ctx), "item 1: no name");
    // An empty name would give an entry that no extractor can place.
    items[1] = item("", b, TOLVA_METHOD_STORED);
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    EXPECT_STREQ(tolva_message(c.ctx), "item 1: empty name");
    EXPECT_EQ(out, nullptr);
    items[1] = item("B", b, TOLVA_METHOD_STORED);
    // 256 is the first value that does not fit in one byte.
    items[1].attributes = 0x100;
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    EXPECT_STREQ(tolva_message(c.ctx), "item 1 (B): attributes beyond one byte");
    // Cleared so that day 32 in the next line is the only thing wrong with the item.
    items[1].attributes = 0;
    items[1].date = tolva_date{2024, 2, 32, 0, 0, 0};
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    items[1] = item("B", b, TOLVA_METHOD_STORED);
    items[1].precompressed = 1;
    // The ZIP method field has 16 bits, so 65535 is the largest value it can hold, even for data
    // compressed beforehand.
    items[1].method = 0x10000;
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    items[1] = item("B", b, TOLVA_METHOD_IMPLODED, TOLVA_WINDOW_8K, TOLVA_LITERAL_TREE_ON, 12);
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), items.size(), nullptr, &out, &size), TOLVA_E_ARGUMENT);
    // Only two items exist, so the count has to be refused before the array is walked. The status
    // also shows that the count is judged ahead of the second item's bad level.
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), 0x10000, nullptr, &out, &size), TOLVA_E_TOO_BIG);
    const std::string long_comment(0x10000, 'c');
    // A count of 1 leaves out the faulty second item, so the comment is the only fault: 65536
    // characters, one more than its 16-bit length field can express.
    EXPECT_EQ(tolva_write_archive(c.ctx, items.data(), 1, long_comment.c_str(), &out, &size), TOLVA_E_ARGUMENT);
    // The context serves on after failures, and a success clears the message.
    EXPECT_FALSE(archive_of(c.ctx, {item("A", "a", TOLVA_METHOD_SHRUNK)}).empty());
    EXPECT_STREQ(tolva_message(c.ctx), "");

    // Runs one past the last status, so a number without a meaning must also get a text.
    for (int s = TOLVA_OK; s <= TOLVA_E_INTERNAL + 1; ++s) EXPECT_NE(tolva_status_text(s), nullptr);
    EXPECT_STREQ(tolva_status_text(-1), "unknown status");
    // Compares the version of the linked library with that of the header this test was compiled
    // against.
    EXPECT_EQ(tolva_version(), static_cast<uint32_t>(TOLVA_VERSION_NUMBER));
}

TEST(LibraryCalls, DamagedOrShortDataFailsToDecompress) {
    Context c;
    const std::string data = text(support::skewed_text(20000, 11));
    uint8_t* out = nullptr;
    size_t size = 0;
    uint16_t flags = 0;
    ASSERT_EQ(tolva_implode(c.ctx, data.data(), data.size(), 0, 0, 5, &flags, &out, &size), TOLVA_OK);
    const std::string imploded = take(out, size);
    ASSERT_EQ(tolva_shrink(c.ctx, data.data(), data.size(), &out, &size), TOLVA_OK);
    const std::string shrunk = take(out, size);

    // The text decompressed() returns for the damaged-data status.
    const std::string failed = "(damaged compressed data)";
    // Half of the data is given with the full content size, so the input runs out before the
    // output is complete.
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_IMPLODED, flags, imploded.substr(0, imploded.size() / 2), data.size()),
              failed);
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_SHRUNK, 0, shrunk.substr(0, shrunk.size() / 2), data.size()), failed);
    // Stored data has no structure to damage; here only its length, one byte short of the stated
    // size, gives it away.
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_STORED, 0, data.substr(1), data.size()), failed);
    EXPECT_STRNE(tolva_message(c.ctx), "");
    // Trees that are no prefix code, a code the table never held.
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_IMPLODED, flags, std::string(100, '\xFF'), data.size()), failed);
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_SHRUNK, 0, std::string(100, '\xFF'), data.size()), failed);
    // The whole data but a wrong variant does not give the content back.
    EXPECT_NE(decompressed(c.ctx, TOLVA_METHOD_IMPLODED, flags ^ 2, imploded, data.size()), data);
    // An unknown method is an error of the caller, so its status differs from the one for damaged
    // data.
    EXPECT_EQ(decompressed(c.ctx, 8, 0, data, data.size()), "(bad argument)");
    EXPECT_EQ(tolva_decompress(c.ctx, nullptr, 1, TOLVA_METHOD_STORED, 0, 1, &out, &size), TOLVA_E_ARGUMENT);
    // The context still decodes after its failures.
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_IMPLODED, flags, imploded, data.size()), data);
    EXPECT_EQ(decompressed(c.ctx, TOLVA_METHOD_SHRUNK, 0, shrunk, data.size()), data);
}

TEST(LibraryCalls, Crc32IsTheFormatsAndRunsOnAcrossCalls) {
    EXPECT_EQ(tolva_crc32(0, "abc", 3), 0x352441C2u);
    const std::string data = text(support::random_bytes(1000, 9));
    const uint32_t whole = tolva_crc32(0, data.data(), data.size());
    uint32_t parts = tolva_crc32(0, data.data(), 333);
    // A null pointer with length 0 is a valid empty piece and must leave the running value as it
    // was.
    parts = tolva_crc32(parts, nullptr, 0);
    // Each call takes the previous result as its start, so the pieces of 333, 0 and 667 bytes must
    // add up to the CRC of all 1000.
    parts = tolva_crc32(parts, data.data() + 333, data.size() - 333);
    EXPECT_EQ(whole, parts);
    // Checks against a second implementation, since the comparison above would also hold for a CRC
    // that is wrong in a consistent way.
    EXPECT_EQ(whole, support::crc32_of(data));
}

}  // namespace
}  // namespace tolva::e2e
