// The settings store with a whole user's registry in it: a file of 200,000 values under another
// key before the program's. Times reading the text, writing it, and the program's load (open
// the key, read a value, close) and save (eleven writes and the close that puts them in the
// file, flushed), on a real file under a temporary $XDG_CONFIG_HOME.

#include "RegApi.h"
#include "RegStore.h"
#include "RegText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int OtherValues = 200000;
const char* const ProgramKey = "Software\\Marrowby\\Tollivane";

std::string LargeText()
{
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n";
    char line[64];
    for (int i = 0; i < OtherValues; ++i) {
        std::snprintf(line, sizeof line, "\"Value%06d\"=dword:%08x\n", i, unsigned(i));
        text += line;
    }
    text += "\n[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]\n"
            "\"Left\"=dword:0000012c\n\"Top\"=dword:000000c8\n";
    return text;
}

// A configuration folder of its own holding the large file, removed at the end.
class TStoreFolder {
public:
    TStoreFolder()
    {
        char folder[] = "/tmp/bench_registry-XXXXXX";
        FRoot = mkdtemp(folder);
        setenv("XDG_CONFIG_HOME", FRoot.c_str(), 1);
        std::filesystem::create_directories(FRoot + "/plouzavel");
        std::ofstream(FRoot + "/plouzavel/user.reg", std::ios::binary) << LargeText();
    }
    ~TStoreFolder() { std::filesystem::remove_all(FRoot); }

private:
    std::string FRoot;
};

void BM_ParseText(benchmark::State& state)
{
    const std::string text = LargeText();
    for (auto _ : state) {
        TRegParseResult parsed = RegParseText(text);
        benchmark::DoNotOptimize(parsed.Hive);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_FormatText(benchmark::State& state)
{
    const TRegParseResult parsed = RegParseText(LargeText());
    for (auto _ : state) {
        auto text = RegFormatText(parsed.Hive);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormatText)->Unit(benchmark::kMillisecond);

// What the program's start does with the store: open its key for reading, read, close.
void BM_Load(benchmark::State& state)
{
    const TStoreFolder folder;
    for (auto _ : state) {
        HKEY key{};
        if (RegOpenKeyExA(HKEY_CURRENT_USER, ProgramKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            state.SkipWithError("the key did not open");
        DWORD left = 0;
        DWORD size = sizeof left;
        RegQueryValueExA(key, "Left", nullptr, nullptr, reinterpret_cast<BYTE*>(&left), &size);
        benchmark::DoNotOptimize(left);
        RegCloseKey(key);
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// What the program's end does: open its key for writing, write the eleven values, close; the
// close reads the file afresh under the lock, writes it whole, flushes it and replaces it.
void BM_Save(benchmark::State& state)
{
    const TStoreFolder folder;
    const char* const names[] = {"ShowCaption", "Left", "Top", "Width", "Height", "Outline",
                                 "Center", "Pupil", "SplitPct", "ThickPct", "PupilPct"};
    uint32_t round = 0;
    for (auto _ : state) {
        HKEY key{};
        if (RegCreateKeyExA(HKEY_CURRENT_USER, ProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            state.SkipWithError("the key did not open");
        ++round;
        for (const char* name : names)
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), 4);
        if (RegCloseKey(key) != ERROR_SUCCESS)
            state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
