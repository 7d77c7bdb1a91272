// Test helpers for the implode coder.
#include "implode_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>

#include "ct_stats.h"
#include "dos/dos.h"
#include "implode/implode.h"
#include "spill/spill.h"

namespace tolva::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/implode_test_XXXXXX";
    char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
}

ImplodeRun implode_bytes(const TempDir& dir, const std::vector<unsigned char>& data, int level,
                         std::int32_t declared, std::size_t block) {
    ImplodeRun run;
    const std::int32_t size = declared >= 0 ? declared : static_cast<std::int32_t>(data.size());
    run.result = imp_setup(size, level);
    for (std::size_t at = 0; run.result == ZE_OK && at < data.size(); at += block) {
        const std::size_t n = std::min(block, data.size() - at);
        run.result = imp_p1(data.data() + at, static_cast<int>(n));
    }
    if (run.result == ZE_OK) run.result = imp_size(&run.size, &run.flags);
    if (run.result == ZE_OK) {
        const std::string name = dir.path() + "/OUT.BIN";
        Stream* out = stream_open(name.c_str(), "w+b");
        run.result = imp_p2(out);
        if (out != nullptr) {
            stream_rewind(out);
            unsigned char buf[4096];
            std::size_t got;
            while ((got = stream_read(buf, 1, sizeof buf, out)) > 0) run.bytes.insert(run.bytes.end(), buf, buf + got);
            (void)stream_close(out);
            (void)delete_file(name.c_str());
        }
    }
    (void)imp_clear();
    return run;
}

std::vector<MatchRecord> match_records(const std::vector<unsigned char>& data, int level, std::size_t first_block) {
    std::unique_ptr<SpillBuffer> store = spill_open('I');
    const unsigned window = data.size() < 5632 ? 4096 : 8192;
    std::vector<MatchRecord> records;
    if (!store || ct_reset(window == 4096 ? 6 : 7) != 0 || mf_init(window, 320, level, store.get()) != 0) return records;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(at == 0 ? first_block : 4096, data.size() - at);
        if (mf_feed(data.data() + at, static_cast<unsigned>(n)) != 0) return records;
        at += n;
    }
    if (mf_finish() != 0) return records;
    mf_detach();
    spill_rewind(*store);
    MatchRecord r;
    while (spill_read(*store, &r, sizeof r, 1) == 1) records.push_back(r);
    (void)spill_close(store);
    return records;
}

std::vector<unsigned char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(size);
    for (auto& c : v) c = static_cast<unsigned char>(gen());
    return v;
}

std::vector<unsigned char> skewed_text(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"the ", "of ", "and ", "implode ", "window ", "a ", "to ", "in ",
                                  "match ", "tree ", "code ", "length ", "is ", "that ", "for ", "it ",
                                  "archive ", "\n", "data ", "with ", "Shannon ", "distance "};
    std::mt19937 gen(seed);
    std::geometric_distribution<int> pick(0.18);
    std::vector<unsigned char> v;
    while (v.size() < size) {
        int w = pick(gen) % static_cast<int>(std::size(words));
        for (const char* p = words[w]; *p && v.size() < size; ++p) v.push_back(static_cast<unsigned char>(*p));
        if (gen() % 7 == 0 && v.size() < size) v.push_back(static_cast<unsigned char>('0' + gen() % 10));
    }
    return v;
}

std::vector<unsigned char> binary_like(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> v;
    while (v.size() < size) {
        switch (gen() % 5) {
            case 0: v.insert(v.end(), gen() % 12, 0); break;
            case 1: v.push_back(static_cast<unsigned char>(0xE8)); v.push_back(static_cast<unsigned char>(gen() % 4)); break;
            case 2: for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(gen())); break;
            case 3: if (v.size() > 64) { std::size_t from = v.size() - 1 - gen() % 60; std::size_t n = 3 + gen() % 20;
                        for (std::size_t i = 0; i < n; ++i) v.push_back(v[from + i % (v.size() - from)]); } break;
            default: v.push_back(static_cast<unsigned char>(0x80 + gen() % 16)); break;
        }
    }
    v.resize(size);
    return v;
}

std::uint32_t crc32_of(const std::vector<unsigned char>& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace tolva::test
