// SQLite's memory routines (sqlite_memory.h), called directly: a test process may have
// started SQLite with its default routines already.
#include "recordmgr/sqlite_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ctb::recordmgr {
namespace {

const sqlite3_mem_methods& M() {
    return *SqliteMemoryMethods();
}

void Fill(void* p, int n, unsigned char seed) {
    auto* b = static_cast<unsigned char*>(p);
    for (int i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const void* p, int n, unsigned char seed) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (int i = 0; i < n; ++i) {
        if (b[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    }
    return true;
}

// Sizes on both sides of every boundary: the C library's own small blocks, the first and
// last kept classes, a class boundary, the journal's chunk, and blocks above the kept range.
const int kSizes[] = {1,    8,    1000,  1008,  1009,  1032,  2032,
                      2033, 4400, 30000, 65520, 65521, 70000, 200000};

TEST(SqliteMemoryTest, BlocksHoldTheirWholeSizeAndKeepTheirContentWhenResized) {
    for (int n : kSizes) {
        for (int to : kSizes) {
            SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(to));
            void* p = M().xMalloc(n);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            const int usable = M().xSize(p);
            EXPECT_GE(usable, n);
            EXPECT_EQ(M().xRoundup(n), usable);
            Fill(p, usable, static_cast<unsigned char>(n));
            void* q = M().xRealloc(p, to);
            ASSERT_NE(q, nullptr);
            EXPECT_GE(M().xSize(q), to);
            EXPECT_TRUE(Holds(q, std::min(usable, to), static_cast<unsigned char>(n)));
            Fill(q, M().xSize(q), 3);
            M().xFree(q);
        }
    }
}

TEST(SqliteMemoryTest, FreedBlocksAreReusedUpToTheBound) {
    // A unit's undo chunks: freed together, asked for again by the next unit.
    std::vector<void*> chunks;
    for (int i = 0; i < 64; ++i) chunks.push_back(M().xMalloc(1032));
    const size_t before = SqliteMemoryKeptBytes();
    for (void* p : chunks) M().xFree(p);
    EXPECT_GE(SqliteMemoryKeptBytes(), before + 64 * 1032);
    std::vector<void*> again;
    for (int i = 0; i < 64; ++i) {
        again.push_back(M().xMalloc(1032));
        EXPECT_NE(std::find(chunks.begin(), chunks.end(), again.back()), chunks.end()) << i;
    }
    for (void* p : again) M().xFree(p);

    // Far more than the bound freed at once: what is kept stays within it.
    std::vector<void*> many;
    for (size_t bytes = 0; bytes < 3 * kSqliteMemoryKept; bytes += 40000) {
        many.push_back(M().xMalloc(40000));
    }
    for (void* p : many) M().xFree(p);
    EXPECT_LE(SqliteMemoryKeptBytes(), kSqliteMemoryKept);
    EXPECT_GT(SqliteMemoryKeptBytes(), kSqliteMemoryKept / 2);
}

TEST(SqliteMemoryTest, ThreadsAllocatingAndFreeingAtOnceGetBlocksOfTheirOwn) {
    // The writer and the log's checkpointer use SQLite at the same time.
    auto work = [](unsigned char seed, bool* ok) {
        std::vector<std::pair<void*, int>> live;
        for (int round = 0; round < 4000; ++round) {
            const int n = 1009 + (round * 977 + seed * 131) % 20000;
            void* p = M().xMalloc(n);
            Fill(p, n, seed);
            live.emplace_back(p, n);
            if (live.size() > 16) {
                auto [q, m] = live[round % live.size()];
                if (!Holds(q, m, seed)) *ok = false;
                M().xFree(q);
                live[round % live.size()] = live.back();
                live.pop_back();
            }
        }
        for (auto [q, m] : live) {
            if (!Holds(q, m, seed)) *ok = false;
            M().xFree(q);
        }
    };
    bool ok1 = true, ok2 = true;
    std::thread a(work, 11, &ok1);
    std::thread b(work, 97, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
}  // namespace ctb::recordmgr
