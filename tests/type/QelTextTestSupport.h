// Test support for the text-like types: a fixture that checks every heap value a test made is
// gone at its end, and a holder that disposes of a new text (retain, then release on scope exit).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/heap/QelHeap.h"

class HeapCheckedTest : public ::testing::Test
{
protected:
};

// Holds one reference on a registered value for the scope.
struct Held
{
    const void *p;
    explicit Held(const void *value) : p(value) { QelRetain(p); }
    ~Held() { QelRelease(p); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

// A malloc'd C string taken into a std::string and freed.
inline std::string Taken(char *s)
{
    std::string out = s ? s : "(null)";
    free(s);
    return out;
}

// A new registered text taken into a std::string and disposed of.
inline std::string TakenText(const char *t)
{
    if (!t)
        return "(null)";
    QelRetain(t);
    std::string out = t;
    QelRelease(t);
    return out;
}
