// The arguments of the large-grid memory benchmarks: [seconds [rows columns]].
#pragma once

#include <cstdlib>

struct QelGridRunArguments
{
    double seconds;
    long rows, columns;
};

// Seconds default to 30 (also for a value that is not a positive number); rows and columns
// count only as a pair.
inline QelGridRunArguments qelGridRunArguments(int argc, char **argv, long defaultRows, long defaultColumns)
{
    QelGridRunArguments arguments{argc > 1 ? atof(argv[1]) : 30, defaultRows, defaultColumns};
    if (!(arguments.seconds > 0))
        arguments.seconds = 30;
    if (argc > 3)
    {
        arguments.rows = atol(argv[2]);
        arguments.columns = atol(argv[3]);
    }
    return arguments;
}
