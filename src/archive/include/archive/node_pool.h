// An allocator that carves list nodes out of large blocks.
//
// The entry lists hold one node per file, and a large run holds tens of
// thousands of them for its whole life. From the general heap every node
// would also carry the allocator's header and rounding; from blocks of 64 KiB
// a node costs only its own size. Freed nodes are kept for reuse, and the
// blocks stay with the process. The allocator has no state of its own, so
// any two compare equal and nodes move between lists by splicing.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVA_NODE_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVA_NODE_POOL_OFF 1
#endif
#endif

namespace tolva {

template <class T>
class NodePool {
public:
    using value_type = T;

    NodePool() noexcept = default;
    template <class U>
    NodePool(const NodePool<U>&) noexcept {}

    T* allocate(std::size_t n) {
#ifndef TOLVA_NODE_POOL_OFF
        if (n == 1) return static_cast<T*>(take());
#endif
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, [[maybe_unused]] std::size_t n) noexcept {
#ifndef TOLVA_NODE_POOL_OFF
        if (n == 1) {
            give(p);
            return;
        }
#endif
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const NodePool<U>&) const noexcept {
        return true;
    }

private:
    // A node's place while it is free.
    struct Free {
        Free* next;
    };
    static constexpr std::size_t kAlign = alignof(T) > alignof(Free) ? alignof(T) : alignof(Free);
    static constexpr std::size_t kSize = ((sizeof(T) > sizeof(Free) ? sizeof(T) : sizeof(Free)) + kAlign - 1) & ~(kAlign - 1);
    static constexpr std::size_t kBlock = 64 * 1024;

    // Shared by every list of this node type; the sanitizer builds leave it
    // unused, so that every node is a heap block they can watch.
    struct Pool {
        Free* free = nullptr;
        char* next = nullptr;  // the unused rest of the newest block
        char* end = nullptr;
    };
    static inline Pool pool;

    static void* take() {
        if (Free* f = pool.free) {
            pool.free = f->next;
            return f;
        }
        if (pool.next == pool.end) {
            pool.next = static_cast<char*>(::operator new(kBlock));  // throws std::bad_alloc
            pool.end = pool.next + kBlock / kSize * kSize;
        }
        void* place = pool.next;
        pool.next += kSize;
        return place;
    }

    static void give(void* p) noexcept {
        Free* f = static_cast<Free*>(p);
        f->next = pool.free;
        pool.free = f;
    }
};

}  // namespace tolva
