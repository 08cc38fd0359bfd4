// Cost per call of the field accessors the transfer calls most (CampoString, CampoDouble,
// SetFieldValue), next to the plain memcpy / std::string work they replace, measured in the
// same run. Uses the compiled definitions of the build.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>

#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/recordset.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb {
namespace {

// The registry table (table 1) and the notes header (table 5) with record sets.
bool Setup() {
    // The static lambda runs once per process. Its result, success or failure, is kept, so every
    // later benchmark gets the same answer without loading again.
    static bool ready = [] {
        std::string error;
        // Both families load their vector tables and catalogue before any record set exists. The
        // first failure stops the loop and prints its error.
        for (const char* fam : {"BIL", "TCO"}) {
            if (!LoadVectorTablesFrom(CTB2BIL_COMPILED_DEFS, fam, &error) ||
                !LoadCatalogueFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) {
                std::cerr << error << "\n";
                return false;
            }
        }
        if (!InitRecordSets(&error)) return false;
        // Tables 1 and 5 get their areas here, so the GetRecordSet calls below have records to
        // work on.
        AreaNewWithPrefix(1, "0007");
        AreaNewWithPrefix(5, "0007");
        return true;
    }();
    return ready;
}

void BaselineStringCopy(benchmark::State& state) {
    char record[6400] = {};
    std::memcpy(record + 103, "SOCIETA DI PROVA SRL", 20);
    for (auto _ : state) {
        // Copies the same 60 bytes at offset 103 that CampoStringGet reads, so the two timings
        // compare like work.
        std::string v(record + 103, 60);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BaselineStringCopy);

void CampoStringGet(benchmark::State& state) {
    if (!Setup()) return state.SkipWithError("definitions not loaded");
    ClsRs* rs = GetRecordSet(1, 1, 0);
    // Stores a value once outside the loop, so every timed read finds a filled field.
    rs->CampoString(103, 60, false, "SOCIETA DI PROVA SRL");
    for (auto _ : state) benchmark::DoNotOptimize(rs->CampoString(103, 60));
}
BENCHMARK(CampoStringGet);

void BaselineStringStore(benchmark::State& state) {
    char record[6400] = {};
    const std::string value = "SOCIETA DI PROVA SRL";
    for (auto _ : state) {
        // Pads to 60 bytes with spaces and writes only when the bytes differ: the plain work set
        // beside the accessor's store.
        std::string padded = value;
        padded.resize(60, ' ');
        if (std::memcmp(record + 103, padded.data(), 60) != 0)
            std::memcpy(record + 103, padded.data(), 60);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BaselineStringStore);

void CampoStringLet(benchmark::State& state) {
    if (!Setup()) return state.SkipWithError("definitions not loaded");
    ClsRs* rs = GetRecordSet(1, 1, 0);
    const char* values[] = {"SOCIETA DI PROVA SRL", "ALTRA SOCIETA SPA"};
    size_t i = 0;
    // ++i & 1 alternates between the two strings, so each store differs from the field's current
    // value.
    for (auto _ : state) rs->CampoString(103, 60, false, values[++i & 1]);
}
BENCHMARK(CampoStringLet);

void BaselineDoubleCopy(benchmark::State& state) {
    char record[7000] = {};
    double v = 1234.5;
    std::memcpy(record + 4775, &v, 8);
    for (auto _ : state) {
        double out;
        std::memcpy(&out, record + 4775, 8);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BaselineDoubleCopy);

void CampoDoubleGet(benchmark::State& state) {
    if (!Setup()) return state.SkipWithError("definitions not loaded");
    ClsRs* rs = GetRecordSet(1, 5, 0);
    rs->CampoDouble(4775, 0, true, 1234.5);
    for (auto _ : state) benchmark::DoNotOptimize(rs->CampoDouble(4775, 2, false));
}
BENCHMARK(CampoDoubleGet);

void CampoDoubleLet(benchmark::State& state) {
    if (!Setup()) return state.SkipWithError("definitions not loaded");
    ClsRs* rs = GetRecordSet(1, 5, 0);
    double v = 0;
    // v grows by one on each pass, so no store repeats the value already held.
    for (auto _ : state) rs->CampoDouble(4775, 0, true, v += 1);
}
BENCHMARK(CampoDoubleLet);

void SetFieldValueDouble(benchmark::State& state) {
    if (!Setup()) return state.SkipWithError("definitions not loaded");
    double v = 0;
    // The value changes on every call, so each call stores a new number rather than an unchanged
    // one.
    for (auto _ : state) SetFieldValue(5, 607, v += 1, "");
}
BENCHMARK(SetFieldValueDouble);

void SetFieldValueText(benchmark::State& state) {
    if (!Setup()) return state.SkipWithError("definitions not loaded");
    const char* values[] = {"DESCRIZIONE UNO", "DESCRIZIONE DUE"};
    size_t i = 0;
    // ++i & 1 alternates the two texts, so each call replaces the field's previous content.
    for (auto _ : state) SetFieldValue(5, 613, 0, values[++i & 1]);
}
BENCHMARK(SetFieldValueText);

}  // namespace
}  // namespace ctb

BENCHMARK_MAIN();
