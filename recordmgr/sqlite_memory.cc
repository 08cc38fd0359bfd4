#include "recordmgr/sqlite_memory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace ctb::recordmgr {
namespace {

// Every block starts with its header; the caller's part stays 16-byte aligned.
struct Header {
    uint64_t usable;  // bytes the caller may use
    uint64_t kind;    // its size class, or kUnkept
};
constexpr size_t kHeader = sizeof(Header);
static_assert(kHeader == 16);
constexpr uint64_t kUnkept = ~uint64_t{0};

// Blocks up to 1 KB (header included) are left to the C library's per-thread cache, which
// serves them well; above 64 KB they are rare. In between, classes 64 bytes apart: SQLite's
// page-cache lines are of this size too, and stay within 64 bytes of what they ask for.
constexpr size_t kSmallest = 1024;
constexpr size_t kLargest = size_t{64} << 10;
constexpr size_t kGrain = 64;
constexpr int kClasses = static_cast<int>((kLargest - kSmallest) / kGrain);

struct FreeBlock {
    FreeBlock* next;
};

// Freed blocks by class. SQLite's allocator is the process's, so this is too; it is constant
// initialised and trivially destroyed, so SQLite may free blocks at any moment of the
// program's exit.
struct KeptBlocks {
    std::mutex mu;
    std::array<FreeBlock*, kClasses> heads{};
    size_t bytes = 0;
};
static_assert(std::is_trivially_destructible_v<KeptBlocks>);
constinit KeptBlocks kept;

size_t Round8(int n) {
    return (static_cast<size_t>(std::max(n, 0)) + 7) & ~size_t{7};
}

bool KeptSize(size_t total) {
    return total > kSmallest && total <= kLargest;
}

// The class of a block of `total` bytes (KeptSize) and the size of its blocks.
int ClassOf(size_t total, size_t* size) {
    *size = (total + kGrain - 1) & ~(kGrain - 1);
    return static_cast<int>((*size - kSmallest) / kGrain) - 1;
}

void* Stamp(void* block, size_t usable, uint64_t kind) {
    auto* h = static_cast<Header*>(block);
    h->usable = usable;
    h->kind = kind;
    return static_cast<char*>(block) + kHeader;
}

Header* HeaderOf(void* p) {
    return reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader);
}

void* TakeKept(int cls, size_t size) {
    std::lock_guard<std::mutex> lock(kept.mu);
    FreeBlock* f = kept.heads[cls];
    if (f == nullptr) return nullptr;
    kept.heads[cls] = f->next;
    kept.bytes -= size;
    return f;
}

bool Keep(void* block, int cls, size_t size) {
    std::lock_guard<std::mutex> lock(kept.mu);
    if (kept.bytes + size > kSqliteMemoryKept) return false;
    auto* f = static_cast<FreeBlock*>(block);
    f->next = kept.heads[cls];
    kept.heads[cls] = f;
    kept.bytes += size;
    return true;
}

void* Malloc(int n) {
    const size_t total = Round8(n) + kHeader;
    if (!KeptSize(total)) {
        void* block = std::malloc(total);
        return block == nullptr ? nullptr : Stamp(block, total - kHeader, kUnkept);
    }
    size_t size = 0;
    const int cls = ClassOf(total, &size);
    void* block = TakeKept(cls, size);
    if (block == nullptr) block = std::malloc(size);
    return block == nullptr ? nullptr : Stamp(block, size - kHeader, cls);
}

void Free(void* p) {
    if (p == nullptr) return;
    Header* h = HeaderOf(p);
    if (h->kind != kUnkept && Keep(h, static_cast<int>(h->kind), h->usable + kHeader)) return;
    std::free(h);
}

void* Realloc(void* p, int n) {
    Header* h = HeaderOf(p);
    const size_t total = Round8(n) + kHeader;
    if (h->kind != kUnkept && total - kHeader <= h->usable) return p;
    if (h->kind == kUnkept && !KeptSize(total)) {
        // The C library may grow or shrink it where it is.
        void* block = std::realloc(h, total);
        return block == nullptr ? nullptr : Stamp(block, total - kHeader, kUnkept);
    }
    void* q = Malloc(n);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, std::min(h->usable, total - kHeader));
    Free(p);
    return q;
}

int Size(void* p) {
    return p == nullptr ? 0 : static_cast<int>(HeaderOf(p)->usable);
}

int Roundup(int n) {
    const size_t total = Round8(n) + kHeader;
    if (!KeptSize(total)) return static_cast<int>(total - kHeader);
    size_t size = 0;
    ClassOf(total, &size);
    return static_cast<int>(size - kHeader);
}

int Init(void*) {
    return SQLITE_OK;
}

void Shutdown(void*) {}

constexpr sqlite3_mem_methods kMethods = {Malloc,  Free, Realloc,  Size,
                                          Roundup, Init, Shutdown, nullptr};

}  // namespace

const sqlite3_mem_methods* SqliteMemoryMethods() {
    return &kMethods;
}

size_t SqliteMemoryKeptBytes() {
    std::lock_guard<std::mutex> lock(kept.mu);
    return kept.bytes;
}

}  // namespace ctb::recordmgr
