// The round trip every value-type fuzz target checks: read the input as a value text, write
// the value's text and summary, read that text again and (where the type promises it) get the
// same text back. Values are held while used, since some summaries take and drop a reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/heap/QelHeap.h"

namespace QelFuzz {

[[noreturn]] inline void fail(const char *type, const char *what, const std::string &a, const std::string &b)
{
    fprintf(stderr, "%s: %s\n  first:  %s\n  second: %s\n", type, what, a.c_str(), b.c_str());
    abort();
}

inline std::string taken(char *s)
{
    std::string out = s ? s : "(NULL)";
    free(s);
    return out;
}

template <typename T>
void exercise(const char *type, const char *text, T (*make)(const char *), char *(*getString)(T),
              char *(*getSummary)(T), void (*retain)(T), void (*release)(T), bool mustReadBackItself)
{
    T value = make(text);
    retain(value);
    std::string written = taken(getString(value));
    taken(getSummary(value));
    T again = make(written.c_str());
    retain(again);
    std::string rewritten = taken(getString(again));
    release(again);
    release(value);
    if (mustReadBackItself && written != rewritten)
        fail(type, "value text does not read back to itself", written, rewritten);
}

// Runs one input and fails when it leaves heap values registered. A module may make one value on
// first use and keep it, so a count that grew is checked again on a second run, which must not
// add more.
template <typename Run> void withoutLeftovers(Run run)
{
    uint64_t before = QelHeap_getLiveCount();
    run();
    uint64_t after = QelHeap_getLiveCount();
    if (after == before)
        return;
    run();
    if (QelHeap_getLiveCount() != after)
    {
        fprintf(stderr, "heap values left registered by this input: %llu -> %llu\n", (unsigned long long)after,
                (unsigned long long)QelHeap_getLiveCount());
        QelHeap_logLiveBlocks();
        abort();
    }
}

}  // namespace QelFuzz

// The entry point of a target whose inputs are value texts: a NUL-terminated copy of the bytes
// goes to fuzzOne(const char *), which must leave no heap value registered.
#define QEL_FUZZ_VALUE_TEXTS(fuzzOne)                                                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                                            \
    {                                                                                                                  \
        std::string text(reinterpret_cast<const char *>(data), size);                                                  \
        QelFuzz::withoutLeftovers([&] { fuzzOne(text.c_str()); });                                                     \
        return 0;                                                                                                      \
    }

#define QEL_FUZZ(T, exact)                                                                                             \
    QelFuzz::exercise<T>(#T, text, T##_makeFromString, T##_getString, T##_getSummary, T##_retain, T##_release, exact)

#define QEL_FUZZ_LIST(T, exact)                                                                                        \
    QelFuzz::exercise<QelList_##T>("QelList_" #T, text, QelList_##T##_makeFromString, QelList_##T##_getString,         \
                                   QelList_##T##_getSummary, QelList_##T##_retain, QelList_##T##_release, exact)
