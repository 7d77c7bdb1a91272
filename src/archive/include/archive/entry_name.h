// The name an entry is stored under: a string that holds short names inline.
//
// Archive names are mostly short (8.3 names under a few directories), and an
// archive of many entries holds one per entry for the whole run. This string
// keeps up to 22 bytes within its own 24 and puts longer names on the heap,
// where a general string would keep 15 inline in 32 bytes and allocate for
// the rest. It holds bytes, is always NUL-terminated, and is assigned whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolva {

class EntryName {
public:
    EntryName() noexcept { set_small(0); }
    EntryName(std::string_view text) { init(text); }  // NOLINT: names convert from strings
    EntryName(const std::string& text) : EntryName(std::string_view(text)) {}
    EntryName(const char* text) : EntryName(std::string_view(text)) {}
    EntryName(const EntryName& other) { init(other.view()); }
    EntryName(EntryName&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_small(0);
    }
    ~EntryName() { release(); }

    EntryName& operator=(const EntryName& other);
    EntryName& operator=(EntryName&& other) noexcept;
    EntryName& operator=(std::string_view text);
    EntryName& operator=(const std::string& text) { return *this = std::string_view(text); }
    EntryName& operator=(const char* text) { return *this = std::string_view(text); }

    const char* c_str() const noexcept { return is_small() ? raw_ : heap_bytes(); }
    const char* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return is_small() ? static_cast<std::uint8_t>(raw_[kTag]) : heap_size(); }
    bool empty() const noexcept { return size() == 0; }
    char operator[](std::size_t i) const noexcept { return c_str()[i]; }
    std::string_view view() const noexcept { return std::string_view(c_str(), size()); }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: used as a string view
    std::string str() const { return std::string(view()); }

    friend bool operator==(const EntryName& a, const EntryName& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const EntryName& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const EntryName& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const EntryName& a, const char* b) noexcept { return a.view() == b; }
    friend bool operator<(const EntryName& a, const EntryName& b) noexcept { return a.view() < b.view(); }

private:
    static constexpr std::size_t kInline = 22;  // bytes held inline, besides the NUL
    static constexpr std::size_t kTag = 23;     // the inline size, or kLarge
    static constexpr std::uint8_t kLarge = 0xFF;

    // Inline: the bytes and their NUL from raw_[0], the size in raw_[kTag].
    // On the heap: the pointer in raw_[0..7], the size in raw_[8..15].
    alignas(8) char raw_[24];

    bool is_small() const noexcept { return static_cast<std::uint8_t>(raw_[kTag]) != kLarge; }
    char* heap_bytes() const noexcept {
        char* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    std::size_t heap_size() const noexcept {
        std::size_t n;
        std::memcpy(&n, raw_ + sizeof(char*), sizeof n);
        return n;
    }
    void set_small(std::size_t n) noexcept {
        raw_[kTag] = static_cast<char>(n);
        raw_[n] = '\0';
    }
    void init(std::string_view text);  // throws std::bad_alloc
    void release() noexcept;
};

}  // namespace tolva
