// The test kit's waits, heap check, fresh processes and PNG files; see QelTestKit.h.

#include "QelTestKit.h"

#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Waits for conditions by polling, keeps the numbers behind the heap check, starts the running
// executable again for a single test, and reads and writes PNG files. The heap check's values are
// plain globals without a lock: a test's start resets the baseline and the permission to leave
// values behind, while the settle hook stays set from one test to the next.
extern char **environ;

namespace qeltest {

// The condition is checked before the clock, so one that already holds succeeds even with a
// ceiling of zero. A slow condition can overrun the ceiling, since time is looked at only between
// checks.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds ceiling)
{
    auto end = std::chrono::steady_clock::now() + ceiling;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds ceiling)
{
    auto end = std::chrono::steady_clock::now() + ceiling;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Takes the place of the sleep in waitUntil: the condition may depend on work that only
        // this thread's loop can carry out.
        QelEventLoop_processEvent(0);
    }
    return true;
}

namespace {

std::function<void()> settleHook;
bool valuesMayRemain = false;
uint64_t baseline = 0;

}  // namespace

void setHeapSettleHook(std::function<void()> hook)
{
    settleHook = std::move(hook);
}

void allowHeapValuesToRemain()
{
    valuesMayRemain = true;
}

// Moves only the baseline. A permission already given by allowHeapValuesToRemain stays in force.
void countHeapValuesFromHere()
{
    baseline = QelHeap_getLiveCount();
}

void startHeapCheck()
{
    valuesMayRemain = false;
    baseline = QelHeap_getLiveCount();
}

uint64_t heapBaseline()
{
    return baseline;
}

bool heapValuesMayRemain()
{
    return valuesMayRemain;
}

void settleHeap()
{
    if (settleHook)
        settleHook();
    else
        std::this_thread::sleep_for(1ms);
}

int runTestInFreshProcess(const std::string &testName,
                          const std::vector<std::pair<std::string, std::string>> &environment)
{
    std::vector<std::string> texts;
    for (char **entry = environ; *entry; ++entry)
        texts.push_back(*entry);
    for (const auto &[name, value] : environment)
        texts.push_back(name + "=" + value);
    // Pointers are collected only once all texts are in place, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char *> variables;
    for (std::string &text : texts)
        variables.push_back(text.data());
    variables.push_back(nullptr);

    std::string executable = "/proc/self/exe", filter = "--gtest_filter=" + testName,
                alsoDisabled = "--gtest_also_run_disabled_tests";
    char *arguments[] = {executable.data(), filter.data(), alsoDisabled.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), nullptr, nullptr, arguments, variables.data()) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait while the child is still running, so EINTR means trying
    // again.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writePng(const std::string &path, const RgbaImage &image)
{
    // An image of 2 × 3 pixels needs 24 bytes. The cast makes the product 64 bits wide on 64-bit
    // platforms; in 32 bits, 65536 × 65536 would wrap to 0.
    if (image.rgba.size() != size_t(image.width) * image.height * 4)
        return false;
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    bool written = png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return written;
}

bool readPng(const std::string &path, RgbaImage &image)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    // Must be set between the two read calls: it makes libpng convert to RGBA, and PNG_IMAGE_SIZE
    // on the next line depends on it.
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
    {
        png_image_free(&png);
        return false;
    }
    // The caller's image is touched only after a complete read, so a failed one leaves it as it
    // was.
    image.width = png.width;
    image.height = png.height;
    image.rgba = std::move(rgba);
    return true;
}

bool writePng(const std::string &path, const std::vector<unsigned char> &rgba, uint32_t width, uint32_t height)
{
    return writePng(path, RgbaImage{width, height, rgba});
}

bool readPng(const std::string &path, std::vector<unsigned char> &rgba, uint32_t &width, uint32_t &height)
{
    RgbaImage image;
    if (!readPng(path, image))
        return false;
    width = image.width;
    height = image.height;
    rgba = std::move(image.rgba);
    return true;
}

}  // namespace qeltest
