// Byte storage for the commands' buffers (working blocks, planes held whole).
// Growing it leaves the new bytes unset: every buffer is filled by a read or a
// copy straight after, and zeroing a large buffer first would touch every page
// twice.
//
// On Linux a buffer of at least one huge page (2 MiB) is aligned to huge pages
// and advised for them. The read that fills a fresh buffer is its first touch:
// with ordinary pages that is one fault per 4 KiB, a cost that grows with the
// buffer beside the read itself; with huge pages it is one fault per 2 MiB. Only
// whole huge pages inside the buffer are advised, so the buffer never holds more
// memory than its length rounds up to in small pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace varnel {

// The size of a huge page, and of the smallest buffer given huge pages (Linux).
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
#ifdef __linux__
        if (IsHuge(count)) {
            if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
            const std::size_t bytes = count * sizeof(T);
            void* data = ::operator new(bytes, std::align_val_t{kHugePageBytes});
            // Advice only: where huge pages are off or run out, small pages serve.
            madvise(data, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
            return static_cast<T*>(data);
        }
#endif
        return std::allocator<T>::allocate(count);
    }

    void deallocate(T* data, std::size_t count) noexcept
    {
#ifdef __linux__
        if (IsHuge(count)) {
            ::operator delete(data, std::align_val_t{kHugePageBytes});
            return;
        }
#endif
        std::allocator<T>::deallocate(data, count);
    }

    // Value-initialisation without arguments becomes default-initialisation.
    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

#ifdef __linux__
private:
    // The same test on allocation and release, so each block goes back the way it came.
    static constexpr bool IsHuge(std::size_t count) { return count >= kHugePageBytes / sizeof(T); }
#endif
};

using ByteBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

}  // namespace varnel
