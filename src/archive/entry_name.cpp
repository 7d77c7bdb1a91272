// The storage of EntryName: inline when short, one heap block when long.
#include "archive/entry_name.h"

#include <cstring>

namespace tolva {

void EntryName::init(std::string_view text) {
    if (text.size() <= kInline) {
        std::memcpy(raw_, text.data(), text.size());
        set_small(text.size());
        return;
    }
    char* bytes = new char[text.size() + 1];
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    const std::size_t size = text.size();
    std::memcpy(raw_, &bytes, sizeof bytes);
    std::memcpy(raw_ + sizeof bytes, &size, sizeof size);
    raw_[kTag] = static_cast<char>(kLarge);
}

void EntryName::release() noexcept {
    if (!is_small()) delete[] heap_bytes();
    set_small(0);
}

EntryName& EntryName::operator=(const EntryName& other) {
    if (this != &other) *this = other.view();
    return *this;
}

EntryName& EntryName::operator=(EntryName&& other) noexcept {
    if (this != &other) {
        release();
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_small(0);
    }
    return *this;
}

EntryName& EntryName::operator=(std::string_view text) {
    // Built aside first: the text may be this name's own bytes, and a failed
    // allocation leaves the name as it was.
    EntryName fresh(text);
    return *this = std::move(fresh);
}

}  // namespace tolva
