// SpillBuffer: memory first, then an overflow file created on first need.
#include "spill/spill.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolva {

namespace {

// The overflow stream moves data in blocks of this size rather than the
// default, so a large spill costs few system calls each way.
constexpr std::size_t kOverflowBuffer = 64 * 1024;

// Creates the overflow file on first need. A failure is remembered in `lost`
// and not retried, so a run that cannot spill claims no further names.
bool ensure_overflow(SpillBuffer& sb) {
    if (sb.overflow != nullptr) return true;
    if (sb.lost) return false;
    TempFile file;
    if (file.create(sb.temp_dir, sb.letter, TempNaming::never) != ZE_OK) {
        sb.lost = true;
        return false;
    }
    Stream* stream = stream_over(file);
    if (stream == nullptr) {
        sb.lost = true;
        return false;  // the file goes with `file`
    }
    // Without the larger buffer the stream keeps its default one.
    sb.overflow_buffer = new (std::nothrow) char[kOverflowBuffer];
    if (sb.overflow_buffer != nullptr && stream_setbuf(stream, sb.overflow_buffer, kOverflowBuffer) != 0) {
        delete[] sb.overflow_buffer;
        sb.overflow_buffer = nullptr;
    }
    sb.overflow = stream;
    sb.overflow_file = std::move(file);
    return true;
}

// Appends raw bytes to the overflow file; false (and `lost` set) on failure.
bool overflow_write(SpillBuffer& sb, const unsigned char* data, std::size_t length) {
    if (!ensure_overflow(sb)) return false;
    if (stream_write(data, 1, length, sb.overflow) != length) {
        sb.lost = true;
        return false;
    }
    return true;
}

// Copies the directory's name into the buffer; false when there is no memory.
bool take_temp_dir(SpillBuffer& sb, const std::optional<std::string>& temp_dir) noexcept {
    if (sb.temp_dir == temp_dir) return true;
    try {
        sb.temp_dir = temp_dir;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<SpillBuffer> spill_open(char letter, const SpillPlace& place) {
    std::unique_ptr<SpillBuffer> sb(new (std::nothrow) SpillBuffer);
    if (!sb) return nullptr;
    sb->memory.reset(new (std::nothrow) unsigned char[place.memory]);
    if (!sb->memory) return nullptr;
    sb->capacity = place.memory;
    sb->letter = letter;
    if (!take_temp_dir(*sb, place.temp_dir)) return nullptr;
    return sb;
}

bool spill_ready(std::unique_ptr<SpillBuffer>& sb, char letter, const SpillPlace& place) {
    if (sb && sb->capacity != place.memory) (void)spill_close(sb);
    if (!sb) sb = spill_open(letter, place);
    return sb && take_temp_dir(*sb, place.temp_dir);
}

std::size_t spill_write(SpillBuffer& sb, const void* data, std::size_t size, std::size_t count) {
    std::size_t want = size * count;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (want != 0 && sb.position < sb.capacity) {
        std::size_t n = std::min(want, sb.capacity - sb.position);
        std::memcpy(sb.memory.get() + sb.position, bytes, n);
        sb.position += n;
        sb.high_water = std::max(sb.high_water, sb.position);
        bytes += n;
        want -= n;
    }
    if (want == 0) return count;
    return overflow_write(sb, bytes, want) ? count : 0;
}

std::size_t spill_read(SpillBuffer& sb, void* place, std::size_t size, std::size_t count) {
    if (size == 0) return 0;
    std::size_t want = size * count;
    unsigned char* out = static_cast<unsigned char*>(place);
    if (want != 0 && sb.high_water > sb.position) {
        std::size_t n = std::min(want, sb.high_water - sb.position);
        std::memcpy(out, sb.memory.get() + sb.position, n);
        sb.position += n;
        out += n;
        want -= n;
    }
    if (want != 0 && sb.overflow != nullptr) {
        want -= stream_read(out, 1, want, sb.overflow);
    }
    // Items not completely read: want rounded up to whole items.
    return count - (want + size - 1) / size;
}

void spill_rewind(SpillBuffer& sb) {
    sb.position = 0;
    if (sb.overflow != nullptr) stream_rewind(sb.overflow);
}

int spill_flush(SpillBuffer& sb) {
    if (sb.overflow == nullptr) return 0;
    return stream_flush(sb.overflow);
}

int spill_error(SpillBuffer& sb) {
    if (sb.lost) return 1;
    if (sb.overflow == nullptr) return 0;
    return stream_error(sb.overflow);
}

int spill_reset(SpillBuffer& sb) {
    int result = 0;
    if (sb.overflow != nullptr) {
        result = stream_close(sb.overflow);
        sb.overflow = nullptr;
        delete[] sb.overflow_buffer;
        sb.overflow_buffer = nullptr;
        (void)sb.overflow_file.remove();
    }
    sb.position = 0;
    sb.high_water = 0;
    sb.lost = false;
    return result;
}

int spill_close(std::unique_ptr<SpillBuffer>& sb) {
    if (!sb) return 0;
    const int result = spill_reset(*sb);
    sb.reset();
    return result;
}

}  // namespace tolva
