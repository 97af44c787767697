// Fuzz target: arbitrary bytes as a preferences file (the first line names a key, the rest is
// the file). Reading any key must not fail unsafely; writing the named key must keep every
// other key's reading and read back as written. The files live in a folder of this process's
// own, set as the configuration folder before the first input. Depends on the preferences only.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/preferences/QelPreferences.h"

namespace {

const char *const domain = "fuzz";
const char *const keys[] = {"gpuTransformFeedback", "force2DDepth", "", "a"};

[[noreturn]] void fail(const char *what, const std::string &key)
{
    fprintf(stderr, "%s: key \"%s\"\n", what, key.c_str());
    abort();
}

std::string preferencesFile()
{
    static const std::string path = [] {
        // Memory-backed where there is such a folder: every input writes the file twice.
        std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        folder += "/qel-fuzz-preferences-XXXXXX";
        if (!mkdtemp(folder.data()))
            abort();
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        char *file = QelPreferences_copyPath(domain);
        std::string copy = file ? file : "";
        free(file);
        static std::string created;
        created = folder;
        atexit([] {
            char *last = QelPreferences_copyPath(domain);
            if (last)
                unlink(last);
            free(last);
            rmdir(created.c_str());
        });
        return copy;
    }();
    return path;
}

struct Reading
{
    bool found = false;
    int64_t value = 0;
};

Reading read(const char *key)
{
    Reading r;
    r.found = QelPreferences_getInteger(domain, key, &r.value);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t lineEnd = input.find('\n');
    std::string key = input.substr(0, lineEnd == std::string::npos ? 0 : lineEnd);
    key.resize(strnlen(key.c_str(), key.size()));
    std::string contents = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);

    std::string path = preferencesFile();
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);

    Reading before[sizeof keys / sizeof keys[0]];
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
        before[i] = read(keys[i]);
    const int64_t written = 0x123456789;
    if (!QelPreferences_setInteger(domain, key.c_str(), written))
        fail("the file could not be written", key);
    Reading after = read(key.c_str());
    if (!after.found || after.value != written)
        fail("a written key does not read back", key);
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
    {
        if (keys[i] == key)
            continue;
        Reading now = read(keys[i]);
        if (now.found != before[i].found || (now.found && now.value != before[i].value))
            fail("writing one key changed another", keys[i]);
    }
    return 0;
}
