// What the library's tests share: a context freed with the test, and the
// library's own buffers taken into strings.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data.h"
#include "tolva.h"

namespace tolva::e2e {

inline std::string text(const support::Bytes& b) { return std::string(b.begin(), b.end()); }

// A context that is freed with the test.
struct Context {
    Context() { EXPECT_EQ(tolva_context_new(&ctx), TOLVA_OK); }
    ~Context() { tolva_context_free(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    tolva_context* ctx = nullptr;
};

// Takes a buffer the library allocated.
inline std::string take(uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    tolva_free(data);
    return bytes;
}

// The archive of the items, or "" when the call fails (which fails the test).
inline std::string archive_of(tolva_context* ctx, const std::vector<tolva_item>& items,
                              const char* comment = nullptr) {
    uint8_t* out = nullptr;
    size_t size = 0;
    const tolva_status status = tolva_write_archive(ctx, items.data(), items.size(), comment, &out, &size);
    EXPECT_EQ(status, TOLVA_OK) << tolva_message(ctx);
    return status == TOLVA_OK ? take(out, size) : std::string();
}

}  // namespace tolva::e2e
