// The decoders by method.
#include "compress/decode_entry.h"

#include "base/zip_format.h"

namespace tolva {

// Accepts exactly the methods that have a case in decode_entry_data, so a decoder added there must
// be added here too.
bool method_decodable(std::uint16_t method) {
    return method == kMethodStored || method == kMethodShrunk || method == kMethodImploded;
}

DecodeStatus decode_entry_data(EntryDecoders& d, std::uint16_t method, std::uint16_t flags, ByteSource in,
                               std::uint64_t size, ByteSink out) {
    switch (method) {
        case kMethodStored: return copy_stored(in, size, out);
        case kMethodShrunk: return unshrink(d.unshrink, in, size, out);
        case kMethodImploded: return explode(d.explode, in, size, flags, out);
        // Returns before anything is read from in or written to out, so neither decoder's state in
        // d changes.
        default: return DecodeStatus::bad_data;
    }
}

}  // namespace tolva
