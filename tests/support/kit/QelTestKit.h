// The test kit every test executable links: waits on conditions, the heap check after every
// test, a fresh process for a test's second half, and PNG files for golden images.
// Waits take a ceiling that only a hung run reaches: a loaded machine makes a test slower, not
// red. Nothing here keeps state between tests except the heap check's settle hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qeltest {

using namespace std::chrono_literals;

// The ceiling of every wait that is not told otherwise.
constexpr std::chrono::milliseconds hangCeiling = 120s;

// Checks the condition until it holds (true) or the ceiling passes (false), sleeping briefly
// between checks. For conditions other threads make true.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds ceiling = hangCeiling);

// The same on the main thread, turning the main loop (main-queue blocks, X events, the stop
// signal) between checks. For conditions that need the main thread to become true.
bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds ceiling = hangCeiling);

// The heap's live-value count is checked after every test: a test ends with as many live values
// as it started with. Values released asynchronously are waited for; the hook (if set) runs
// between checks, e.g. to turn the main loop when releases go through the main queue. A test
// that means to leave values behind (a cache it fills on purpose) calls allowHeapValuesToRemain.
// A fixture that makes process-lifetime values (shared default shaders and meshes) in its SetUp
// calls countHeapValuesFromHere after them, so they do not count as the test's.
void setHeapSettleHook(std::function<void()> hook);
void allowHeapValuesToRemain();
void countHeapValuesFromHere();
// For the kit's main: the count a test must end with (taken as the test starts), whether it
// may end with more, and one turn of waiting for asynchronous releases.
void startHeapCheck();
uint64_t heapBaseline();
bool heapValuesMayRemain();
void settleHeap();

// Runs one test of this executable in a new process (also a DISABLED_ one, which is how the
// second half of a two-process test is kept out of ordinary runs), with the given variables
// added to its environment. Returns its exit status, or -1 when it died by a signal.
int runTestInFreshProcess(const std::string &testName,
                          const std::vector<std::pair<std::string, std::string>> &environment = {});

// 8-bit RGBA images as PNG files (compressed, through libpng), top row first.
struct RgbaImage
{
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> rgba;  // width × height × 4 bytes
};
bool writePng(const std::string &path, const RgbaImage &image);
bool readPng(const std::string &path, RgbaImage &image);
bool writePng(const std::string &path, const std::vector<unsigned char> &rgba, uint32_t width, uint32_t height);
bool readPng(const std::string &path, std::vector<unsigned char> &rgba, uint32_t &width, uint32_t &height);

}  // namespace qeltest
