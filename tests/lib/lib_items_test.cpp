// The library's sizes known ahead, its caller-buffer forms, and the archive
// items a fixture author needs: the program's own method choice and run
// history, entry comments, attributes, dates and data given as it is.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "e2e_harness.h"
#include "lib_fixture.h"
#include "support/data.h"
#include "tolva.h"

namespace tolva::e2e {
namespace {


tolva_item item(const char* name, const std::string& data, uint32_t method) {
    tolva_item it{};
    it.name = name;
    it.data = data.data();
    it.size = data.size();
    it.method = method;
    it.level = TOLVA_LEVEL_DEFAULT;
    return it;
}

// Every byte a random value from `alphabet`, so that the data has many
// short matches and few long ones.
std::string drawn_from(const std::string& alphabet, std::size_t size, std::uint32_t seed) {
    const support::Bytes r = support::random_bytes(size, seed);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = alphabet[r[i] % alphabet.size()];
    return s;
}

// Tests that run the program or the extractors beside the library.
class LibraryFixtures : public E2eTest {};

TEST(LibraryBounds, NoOutputExceedsTheBoundOfItsInputSize) {
    std::string ff_heavy = text(support::random_bytes(60000, 21));
    for (std::size_t i = 0; i < ff_heavy.size(); i += 2) ff_heavy[i] = '\xFF';
    const std::pair<const char*, std::string> inputs[] = {
        {"empty", ""},
        {"one byte", "\x01"},
        {"two bytes", "ab"},
        {"random 300000", text(support::random_bytes(300000, 20))},  // defeats shrink: its table fills and clears
        {"random small", text(support::random_bytes(511, 22))},
        {"constant", std::string(200000, 'a')},
        {"constant 17", std::string(17, '\0')},
        // Literal 255 keeps a long code in the literal tree: forced, that tree
        // costs more than raw literals.
        {"mostly 255", ff_heavy},
        // Short matches everywhere, whose codes cost more than the literals.
        {"two symbols", drawn_from("ab", 50000, 23)},
        {"four symbols", drawn_from(std::string("\x00\x40\x80\xC0", 4), 50000, 24)},
        {"text", text(support::plain_text(100000, 25))},
        {"repeats far apart", text(support::random_bytes(7000, 26)) + text(support::random_bytes(7000, 26))},
    };
    Context c;
    double worst_shrink = 0, worst_implode = 0;  // over the inputs of 511 bytes and more
    for (const auto& [label, data] : inputs) {
        SCOPED_TRACE(label);
        uint8_t* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(tolva_shrink(c.ctx, data.data(), data.size(), &out, &size), TOLVA_OK);
        tolva_free(out);
        EXPECT_LE(size, tolva_shrink_bound(data.size()));
        if (data.size() >= 511) worst_shrink = std::max(worst_shrink, double(size) / double(data.size()));
        for (uint32_t window : {TOLVA_WINDOW_4K, TOLVA_WINDOW_8K})
            for (uint32_t tree : {TOLVA_LITERAL_TREE_ON, TOLVA_LITERAL_TREE_OFF})
                for (uint32_t level : {0u, 5u, 9u}) {
                    uint16_t flags = 0;
                    ASSERT_EQ(tolva_implode(c.ctx, data.data(), data.size(), window, tree, level, &flags, &out, &size),
                              TOLVA_OK);
                    tolva_free(out);
                    EXPECT_LE(size, tolva_implode_bound(data.size())) << window << tree << level;
                    if (data.size() >= 511) worst_implode = std::max(worst_implode, double(size) / double(data.size()));
                }
    }
    std::printf("worst output per input byte: shrink %.3f (bound %.3f), implode %.3f (bound %.3f)\n", worst_shrink,
                double(tolva_shrink_bound(300000)) / 300000, worst_implode, double(tolva_implode_bound(300000)) / 300000);
    EXPECT_EQ(tolva_shrink_bound(0), 0u);
    EXPECT_EQ(tolva_shrink_bound(size_t{0x80000000u}), 0u);
    EXPECT_EQ(tolva_implode_bound(size_t{0x80000000u}), 0u);
}

TEST(LibraryBuffers, IntoFormsGiveTheSameBytesOrTellTheCapacityNeeded) {
    Context c;
    const std::string data = text(support::skewed_text(30000, 30));
    uint8_t* out = nullptr;
    size_t size = 0;
    uint16_t flags = 0;
    ASSERT_EQ(tolva_implode(c.ctx, data.data(), data.size(), 0, 0, 5, &flags, &out, &size), TOLVA_OK);
    const std::string imploded = take(out, size);
    ASSERT_EQ(tolva_shrink(c.ctx, data.data(), data.size(), &out, &size), TOLVA_OK);
    const std::string shrunk = take(out, size);
    const std::vector<tolva_item> items = {item("A.TXT", data, TOLVA_METHOD_AUTO),
                                           item("B.TXT", data, TOLVA_METHOD_SHRUNK)};
    const std::string archive = archive_of(c.ctx, items, "c");
    ASSERT_LE(archive.size(), tolva_archive_bound(items.data(), items.size(), "c"));

    // Each call into a buffer of `capacity` bytes; "" when the call fails,
    // with `needed` the size it asked for.
    using Call = std::function<tolva_status(void*, size_t, size_t*)>;
    const struct {
        const char* label;
        Call call;
        std::string expected;
    } calls[] = {
        {"implode", [&](void* o, size_t cap, size_t* n) {
             uint16_t f = 0xFFFF;
             const tolva_status s = tolva_implode_into(c.ctx, data.data(), data.size(), 0, 0, 5, &f, o, cap, n);
             if (s != TOLVA_E_ARGUMENT) {
                 EXPECT_EQ(f, flags);  // given also when the buffer is too small
             }
             return s;
         }, imploded},
        {"shrink", [&](void* o, size_t cap, size_t* n) {
             return tolva_shrink_into(c.ctx, data.data(), data.size(), o, cap, n);
         }, shrunk},
        {"decompress", [&](void* o, size_t cap, size_t* n) {
             return tolva_decompress_into(c.ctx, imploded.data(), imploded.size(), TOLVA_METHOD_IMPLODED, flags,
                                          data.size(), o, cap, n);
         }, data},
        {"archive", [&](void* o, size_t cap, size_t* n) {
             return tolva_write_archive_into(c.ctx, items.data(), items.size(), "c", o, cap, n);
         }, archive},
    };
    for (const auto& k : calls) {
        SCOPED_TRACE(k.label);
        const std::size_t exact = k.expected.size();
        std::string buffer(exact + 10, '\x5A');
        size_t got = 0;
        // One byte short: nothing written, the size needed told.
        EXPECT_EQ(k.call(buffer.data(), exact - 1, &got), TOLVA_E_BUFFER);
        EXPECT_EQ(got, exact);
        EXPECT_EQ(buffer, std::string(exact + 10, '\x5A'));
        EXPECT_EQ(k.call(nullptr, 0, &got), TOLVA_E_BUFFER);
        EXPECT_EQ(got, exact);
        // Exactly enough, and more: the bytes of the allocating form.
        for (const std::size_t capacity : {exact, exact + 10}) {
            got = 0;
            ASSERT_EQ(k.call(buffer.data(), capacity, &got), TOLVA_OK) << tolva_message(c.ctx);
            ASSERT_EQ(got, exact);
            EXPECT_TRUE(buffer.substr(0, exact) == k.expected);
        }
        EXPECT_EQ(k.call(buffer.data(), buffer.size(), nullptr), TOLVA_E_ARGUMENT);
    }
    // A damaged stream into a buffer is still a data error, not a size one.
    std::string buffer(data.size(), '\0');
    size_t got = 7;
    EXPECT_EQ(tolva_decompress_into(c.ctx, imploded.data(), imploded.size() / 2, TOLVA_METHOD_IMPLODED, flags,
                                    data.size(), buffer.data(), buffer.size(), &got),
              TOLVA_E_DATA);
    EXPECT_EQ(got, 0u);
}

// The program's archive of a tree against the library's of the same files,
// named, dated and attributed as the program's listing says, with the
// program's method choice and the ring carried from file to file.
// Lines of a number and a word: text with many equal candidates for a match.
std::string numbered_lines(std::size_t size, std::uint32_t seed) {
    std::string s;
    while (s.size() + 40 < size) {
        seed = seed * 1103515245u + 12345u;
        s += "line " + std::to_string((seed >> 16) % 50) + " of word" + std::to_string((seed >> 20) % 7) + "\n";
    }
    return s;
}

// A piece of `before` that implodes differently after it than as a first
// file: its last matches reach into the bytes `before` left in the ring.
std::string piece_that_sees_the_ring(tolva_context* ctx, const std::string& before) {
    for (std::size_t off = 0; off < 6000; off += 97)
        for (std::size_t n = 600; n < 2000; n += 131) {
            const std::string piece = before.substr(off, n);
            std::vector<tolva_item> items = {item("A", before, TOLVA_METHOD_AUTO), item("B", piece, TOLVA_METHOD_AUTO)};
            const std::string fresh = archive_of(ctx, items);
            items[1].history = TOLVA_HISTORY_RUN;
            if (archive_of(ctx, items) != fresh) return piece;
        }
    return "";
}

// The program's archive of a tree against the library's of the same files,
// named, dated and attributed as the program's listing says, with the
// program's method choice and the ring carried from file to file.
TEST_F(LibraryFixtures, LibraryArchiveOfATreeEqualsTheProgramsByteForByte) {
    Context c;
    const std::string lines = numbered_lines(20000, 7);
    const std::string late = piece_that_sees_the_ring(c.ctx, lines);
    ASSERT_FALSE(late.empty());
    // In the program's order (the names sorted within a directory).
    const std::pair<const char*, std::string> files[] = {
        {"D/A.TXT", lines},                                   // 8 KiB window
        {"D/B.TXT", late},                                    // its end reaches into A's bytes
        {"D/C.BIN", text(support::random_bytes(3000, 42))},   // stored: implode loses, its flags kept
        {"D/E.TXT", ""},                                      // stored without a coder
        {"D/F.TXT", text(support::plain_text(2101, 43))},
        {"D/G/H.TXT", text(support::plain_text(129, 44))},    // both coders
        {"D/G/I.TXT", "abcabcabcabc"},
        {"D/J.TXT", text(support::skewed_text(11549, 45))},
        {"D/K.TXT", text(support::plain_text(1677, 46))},
    };
    std::map<std::string, std::string> content;
    for (const auto& [name, data] : files) {
        write_file(name, data);
        content[name] = data;
    }
    run_command({"chmod", "a-w", path("D/F.TXT")});  // read-only: attribute 1
    for (const char* threads : {"--threads=1", "--threads=4"}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(run({"-q", "-r", threads, "TREE", "D"}).status, 0);
        const std::string program = read_file("TREE.ZIP");
        ASSERT_EQ(run_command({"rm", "-f", path("TREE.ZIP")}).status, 0);
        const ListedArchive listed = list_archive(program);
        ASSERT_EQ(listed.entries.size(), std::size(files));
        std::vector<tolva_item> items;
        for (const ListedEntry& e : listed.entries) {
            ASSERT_TRUE(content.count(e.name)) << e.name;
            tolva_item it = item(e.name.c_str(), content[e.name], TOLVA_METHOD_AUTO);
            it.history = TOLVA_HISTORY_RUN;
            it.dos_time = static_cast<uint32_t>(e.dos_time);
            it.attributes = static_cast<uint32_t>(e.external_attributes);
            items.push_back(it);
        }
        const std::string library = archive_of(c.ctx, items);
        EXPECT_TRUE(library == program) << "library " << library.size() << " bytes, program " << program.size();
        // Without the run's ring, a file whose matches reach back differs.
        for (tolva_item& it : items) it.history = TOLVA_HISTORY_FRESH;
        EXPECT_FALSE(archive_of(c.ctx, items) == program);
    }
}

TEST_F(LibraryFixtures, ItemsCarryCommentsAttributesDatesAndDataGivenAsItIs) {
    Context c;
    const std::string data = text(support::plain_text(5000, 50));
    uint8_t* out = nullptr;
    size_t size = 0;
    uint16_t flags = 0;
    ASSERT_EQ(tolva_implode(c.ctx, data.data(), data.size(), TOLVA_WINDOW_8K, TOLVA_LITERAL_TREE_ON, 5, &flags, &out,
                            &size),
              TOLVA_OK);
    const std::string imploded = take(out, size);
    const uint32_t crc = tolva_crc32(0, data.data(), data.size());

    std::vector<tolva_item> items(4);
    items[0] = item("DATED.TXT", data, TOLVA_METHOD_SHRUNK);
    items[0].date = tolva_date{2024, 2, 29, 23, 59, 59};
    items[0].attributes = 0x21;
    items[0].comment = "the first entry";
    items[1] = item("GIVEN.TXT", imploded, TOLVA_METHOD_IMPLODED);  // someone else's stream, as it is
    items[1].precompressed = 1;
    items[1].flags = flags;
    items[1].crc = crc;
    items[1].uncompressed_size = static_cast<uint32_t>(data.size());
    const std::string cut = imploded.substr(0, imploded.size() - 40);
    items[2] = items[1];  // damaged: cut short
    items[2].name = "CUT.TXT";
    items[2].data = cut.data();
    items[2].size = cut.size();
    const std::string odd = "xyz";
    items[3] = item("ODD.DAT", odd, 99);  // a method nobody decodes
    items[3].precompressed = 1;
    items[3].crc = 0x12345678;
    items[3].uncompressed_size = 3;
    const std::string archive = archive_of(c.ctx, items, "archive comment");
    write_file("RICH.ZIP", archive);

    const ListedArchive listed = list_archive(archive);
    ASSERT_EQ(listed.entries.size(), 4u);
    EXPECT_EQ(listed.comment, "archive comment");
    EXPECT_EQ(listed.entries[0].dos_time, tolva_dos_time(2024, 2, 29, 23, 59, 58));
    EXPECT_EQ(listed.entries[0].external_attributes, 0x21u);
    EXPECT_EQ(listed.entries[0].comment, "the first entry");
    EXPECT_EQ(listed.entries[1].comment, "");
    EXPECT_EQ(listed.entries[1].method, 6u);
    EXPECT_EQ(listed.entries[1].flags, flags);
    EXPECT_EQ(listed.entries[1].compressed, imploded.size());
    EXPECT_EQ(listed.entries[2].compressed, cut.size());
    EXPECT_EQ(listed.entries[3].method, 99u);
    EXPECT_EQ(listed.entries[3].crc, 0x12345678u);
    // The data is behind its local header byte for byte.
    EXPECT_EQ(archive.substr(listed.entries[1].offset + 30 + 9, imploded.size()), imploded);

    // The good entries read back; the cut one and the odd method fail in the
    // extractors and in the program's own check.
    EXPECT_NE(run({"--test", "RICH"}).status, 0);
    if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
    const RunResult good = run_command({"unzip", "-t", "RICH.ZIP", "DATED.TXT", "GIVEN.TXT"});
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_EQ(run_command({"unzip", "-p", "RICH.ZIP", "GIVEN.TXT"}).out, data);
    EXPECT_NE(run_command({"unzip", "-t", "RICH.ZIP", "CUT.TXT"}).status, 0);
    EXPECT_NE(run_command({"unzip", "-t", "RICH.ZIP", "ODD.DAT"}).status, 0);
}

// Imploded entries of 1 to 17 bytes in the 8 KiB window, which the program
// never writes (it takes that window from 5632 bytes on), read back the same
// in both extractors and the library's decoder; the fixture keeps their bytes.
TEST_F(LibraryFixtures, SmallEntriesInTheLargeWindowReadBackInEveryDecoder) {
    Context c;
    std::vector<std::string> contents;
    std::vector<std::string> names;
    for (std::size_t n = 1; n <= 17; ++n) {
        contents.push_back(text(support::plain_text(n, static_cast<std::uint32_t>(n))));
        contents.push_back(std::string(n, 'a'));
    }
    std::vector<tolva_item> items;
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        for (const uint32_t tree : {TOLVA_LITERAL_TREE_OFF, TOLVA_LITERAL_TREE_ON})
            names.push_back("S" + std::to_string(i) + (tree == TOLVA_LITERAL_TREE_ON ? "T" : "R") + ".DAT");
    }
    for (std::size_t i = 0, k = 0; i < contents.size(); ++i) {
        for (const uint32_t tree : {TOLVA_LITERAL_TREE_OFF, TOLVA_LITERAL_TREE_ON}) {
            tolva_item it = item(names[k].c_str(), contents[i], TOLVA_METHOD_IMPLODED);
            it.window = TOLVA_WINDOW_8K;
            it.literal_tree = tree;
            it.dos_time = tolva_dos_time(2026, 1, 4, 3, 0, 0);
            items.push_back(it);
            expected[names[k++]] = contents[i];
        }
    }
    const std::string archive = archive_of(c.ctx, items);
    std::ifstream fixture(TOLVA_LIB_FIXTURES "/small_8k.zip", std::ios::binary);
    std::ostringstream kept;
    kept << fixture.rdbuf();
    EXPECT_TRUE(kept.str() == archive) << "the coder now writes these entries differently";
    write_file("SMALL8K.ZIP", archive);
    expect_archive_ok("SMALL8K.ZIP", expected);
    const ListedArchive listed = list_archive(archive);
    for (const ListedEntry& e : listed.entries) {
        EXPECT_EQ(e.flags & 2u, 2u) << e.name;
        uint8_t* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(tolva_decompress(c.ctx, archive.data() + e.offset + 30 + e.name.size(), e.compressed, 6,
                                   static_cast<uint16_t>(e.flags), e.uncompressed, &out, &size),
                  TOLVA_OK);
        EXPECT_EQ(take(out, size), expected[e.name]);
    }
}

}  // namespace
}  // namespace tolva::e2e
