// The shared work of the 2-D, 3-D and 4-D point modules: one template over the number of
// coordinates, so the three types cannot drift apart where they agree. Only the point sources
// include it. Pure functions, no state. Depends on json-c, the real and text modules.
#pragma once

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <json-c/json.h>

#include "type/QelReal.h"
#include "type/QelText.h"

// Treats a point as an array of N floats, so that one loop per operation serves every point type.
// JSON reading starts from zero() and overwrites only the coordinates it finds, which is why
// partial input still gives a defined point. Comparisons go through the real module coordinate by
// coordinate, and extreme() builds on isLessThan(), so a change to the order also changes the list
// minimum and maximum. List functions take a raw pointer and a count, and do not read the pointer
// when the count is zero.
template <typename Point, int N> struct QelPointFamily
{
    // Relies on the coordinates being consecutive floats at the very start of Point. A field
    // placed before x, or a coordinate of another type, would make every loop here read the wrong
    // data. The index is not checked against N.
    static float &at(Point &p, int i) { return reinterpret_cast<float *>(&p)[i]; }
    static float at(const Point &p, int i) { return reinterpret_cast<const float *>(&p)[i]; }

    static Point zero()
    {
        Point p;
        // Clears the whole storage, including the fourth lane of the 3-D point, which the
        // coordinate loops never write.
        memset(static_cast<void *>(&p), 0, sizeof p);
        return p;
    }

    // objectReader reads one coordinate of the object form.
    static Point makeFromJson(json_object *js, float (*objectReader)(json_object *))
    {
        static const char *lower[] = {"x", "y", "z", "w"};
        static const char *upper[] = {"X", "Y", "Z", "W"};
        Point p = zero();
        json_type type = json_object_get_type(js);
        if (type == json_type_array)
        {
            size_t n = json_object_array_length(js);
            // Extra elements are ignored and absent ones stay 0: [1, 2] read as a 3-D point gives
            // (1, 2, 0).
            for (int i = 0; i < N && (size_t)i < n; ++i)
                at(p, i) = (float)json_object_get_double(json_object_array_get_idx(js, i));
            return p;
        }
        if (type == json_type_string)
        {
            // Has four slots for every N because all three sscanf branches are compiled in each
            // instantiation, though only one runs. Scanning stops at the first mismatch and leaves
            // the rest 0. The comma must directly follow the number, so "1, 2, 3" reads fully but
            // "1 2 3" gives (1, 0, 0).
            float c[4] = {0, 0, 0, 0};
            const char *text = json_object_get_string(js);
            if (N == 2)
                sscanf(text, "%20g, %20g", &c[0], &c[1]);
            else if (N == 3)
                sscanf(text, "%20g, %20g, %20g", &c[0], &c[1], &c[2]);
            else
                sscanf(text, "%20g, %20g, %20g, %20g", &c[0], &c[1], &c[2], &c[3]);
            for (int i = 0; i < N; ++i)
                at(p, i) = c[i];
            return p;
        }
        // Null and other non-object input also arrives here; json-c then finds no member and the
        // point stays zero.
        for (int i = 0; i < N; ++i)
        {
            json_object *member = nullptr;
            // The lower-case key is tried first, so it wins when both cases are present. The
            // member is borrowed from js and must not be released.
            if (json_object_object_get_ex(js, lower[i], &member) || json_object_object_get_ex(js, upper[i], &member))
                at(p, i) = objectReader(member);
        }
        return p;
    }

    static json_object *getJson(const Point &p)
    {
        static const char *lower[] = {"x", "y", "z", "w"};
        json_object *js = json_object_new_object();
        // json_object_object_add takes over each new value, so releasing js frees them all.
        for (int i = 0; i < N; ++i)
            json_object_object_add(js, lower[i], QelReal_getJson(at(p, i)));
        return js;
    }

    static char *getSummary(const Point &p)
    {
        if (N == 2)
            return QelText_format("%g, %g", at(p, 0), at(p, 1));
        if (N == 3)
            return QelText_format("%g, %g, %g", at(p, 0), at(p, 1), at(p, 2));
        return QelText_format("%g, %g, %g, %g", at(p, 0), at(p, 1), at(p, 2), at(p, 3));
    }

    static bool areEqualByReal(const Point &a, const Point &b)
    {
        // Each coordinate may differ by up to 1e-5, and a NaN makes the points unequal, even a
        // point and its own copy.
        for (int i = 0; i < N; ++i)
            if (!QelReal_areEqual(at(a, i), at(b, i)))
                return false;
        return true;
    }

    static bool isLessThan(const Point &a, const Point &b)
    {
        // Lexicographic order: the first coordinate that differs decides, so (1, 9) comes before
        // (2, 0). The second test is needed to stop there; without it (2, 0) would also come
        // before (1, 9) through its second coordinate. The comparison is exact, unlike equality.
        for (int i = 0; i < N; ++i)
        {
            if (QelReal_isLessThan(at(a, i), at(b, i)))
                return true;
            if (QelReal_isLessThan(at(b, i), at(a, i)))
                return false;
        }
        return false;
    }

    static bool areEqualListWithinTolerance(const Point *values, uint64_t count, const Point &tolerance)
    {
        if (count < 2)
            return true;
        for (int i = 0; i < N; ++i)
        {
            // Compares the spread of each axis with its limit, which covers every pair in one
            // pass. Values 1, 1.5 and 2 have a spread of 1 and pass a tolerance of 1.
            float smallest = at(values[0], i), largest = at(values[0], i);
            for (uint64_t k = 1; k < count; ++k)
            {
                smallest = fminf(smallest, at(values[k], i));
                largest = fmaxf(largest, at(values[k], i));
            }
            // Written as a negated <= so that a NaN tolerance fails rather than passes.
            if (!(largest - smallest <= at(tolerance, i)))
                return false;
        }
        return true;
    }

    static bool isWithinRange(const Point &p, const Point &minimum, const Point &maximum)
    {
        for (int i = 0; i < N; ++i)
            if (!(at(minimum, i) <= at(p, i) && at(p, i) <= at(maximum, i)))
                return false;
        return true;
    }

    static Point extreme(const Point *values, uint64_t count, uint64_t *outputIndex, bool wantMinimum)
    {
        uint64_t index = 0;
        Point running = zero();
        // Starts from the far end of the float range so that ordinary points replace it at once.
        if (count)
            for (int i = 0; i < N; ++i)
                at(running, i) = wantMinimum ? FLT_MAX : -FLT_MAX;
        for (uint64_t k = 0; k < count; ++k)
            if (wantMinimum ? isLessThan(values[k], running) : isLessThan(running, values[k]))
            {
                running = values[k];
                index = k + 1;
            }
        if (outputIndex)
            *outputIndex = index;
        return running;
    }

    static Point average(const Point *values, uint64_t count)
    {
        Point sum = zero();
        // Returns before the division, which would otherwise be 0/0 and give NaN.
        if (!count)
            return sum;
        for (uint64_t k = 0; k < count; ++k)
            for (int i = 0; i < N; ++i)
                at(sum, i) += at(values[k], i);
        for (int i = 0; i < N; ++i)
            at(sum, i) /= (float)count;
        return sum;
    }

    static Point random(const Point &minimum, const Point &maximum, unsigned short *state)
    {
        Point p = zero();
        // Makes one draw per coordinate, x first. With a state, the same array serves every draw,
        // so changing the loop order would assign the draws to different coordinates.
        for (int i = 0; i < N; ++i)
            at(p, i) = (float)(state ? QelReal_randomWithState(state, at(minimum, i), at(maximum, i))
                                     : QelReal_random(at(minimum, i), at(maximum, i)));
        return p;
    }
};
