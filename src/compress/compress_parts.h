// Private to the compress library: what one CompressContext holds.
#pragma once

#include <memory>
#include <new>

#include "compress/compress.h"
#include "implode/implode.h"
#include "shrink/shrink.h"

namespace tolva {

// The read buffer starts on a page boundary: the kernel copies file data
// into a buffer that is not even cache-line aligned at a third of the speed.
inline constexpr std::align_val_t kReadAlignment{4096};

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kReadAlignment); }
};

struct CompressParts {
    ShrinkContext shrink;
    ImplodeContext implode;
    // Made on first use and kept with the context: a buffer freed after every
    // file would let the allocator give the top of the heap back to the
    // system and ask for it again for the next file.
    std::unique_ptr<unsigned char[], AlignedDelete> read_buffer;
};

}  // namespace tolva
