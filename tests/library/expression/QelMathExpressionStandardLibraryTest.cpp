// The expression standard library on a bare muParser parser: the degree-based trigonometry with
// its short factors, the remainder operator's precedence, rounding, interpolation with the NaN
// rules written as comparisons, random numbers never folded at parse time (and drawn safely from
// several threads), and the noise functions matching the noise module.
#include "library/expression/QelMathExpressionStandardLibrary.h"

#include "library/noise/QelGradientNoiseCommon.h"
#include "support/heap/QelHeap.h"

#include <gtest/gtest.h>
#include <muParser.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every call builds a fresh parser, so no variable or expression carries over from one table row
// to the next. An expression muParser rejects makes Eval throw, which fails the test instead of
// yielding a number.
double evaluate(const std::string &expression)
{
    mu::Parser parser;
    QelMathExpressionParser_defineStandardLibrary(parser);
    parser.SetExpr(expression);
    return parser.Eval();
}

struct Case
{
    const char *expression;
    double expected;
};

TEST(MathExpressionStandardLibrary, EvaluatesTheDefinedVocabulary)
{
    // The expected values pin down choices. asin(1) falls just short of 90 because π/2 is
    // multiplied by the short factor 57.2957795. 2 * 7 % 4 is 14 % 4 = 2, not 2 * 3 = 6, so %
    // ranks with multiplication and groups from the left. round(-2.5) is -2, so halves go upwards.
    // clamp(0.5, 1, 0) is 0, so the upper limit wins when the limits are reversed. smoothstep(2,
    // 2, 2) divides 0 by 0 and still gives 0.
    const Case cases[] = {
        {"sin(90)", 1},
        {"cos(180)", -1},
        {"asin(1)", 89.99999997945034},
        {"atan2(1, 1)", std::atan2(1.0, 1.0) * 57.2957795},
        {"deg2rad(180)", 180 * 0.0174532925},
        {"rad2deg(1)", 57.2957795},
        {"tan(45)", std::tan(45 * 0.0174532925)},
        {"sinh(30)", std::sinh(30 * 0.0174532925)},
        {"atanh(0.5)", std::atanh(0.5) * 57.2957795},
        {"7 % 3", 1},
        {"-7 % 3", -1},
        {"2 + 7 % 3", 3},
        {"2 * 7 % 4", 2},
        {"round(2.5)", 3},
        {"round(-2.5)", -2},
        {"floor(-1.5)", -2},
        {"ceil(-1.5)", -1},
        {"trunc(-1.5)", -1},
        {"fract(-0.25)", 0.75},
        {"clamp(5, 0, 1)", 1},
        {"clamp(0.5, 1, 0)", 0},
        {"clamp(-3, 0, 1)", 0},
        {"step(1, 1)", 1},
        {"step(2, 1)", 0},
        {"smoothstep(0, 1, 0.5)", 0.5},
        {"smoothstep(0, 1, 2)", 1},
        {"smoothstep(0, 1, -1)", 0},
        {"smoothstep(2, 2, 3)", 1},
        {"smoothstep(2, 2, 1)", 0},
        {"smoothstep(2, 2, 2)", 0},
        {"mix(10, 20, 0.25)", 12.5},
        {"pi", 3.14159265359},
        {"PI", 3.14159265359},
        {"random(5, 5)", 5},
        {"abs(-2) ^ 3", 8},
        {"perlin1d(0.3)", QelGradientNoise_perlin_QelReal_QelReal(0.3)},
        {"simplex1d(0.3)", QelGradientNoise_simplex_QelReal_QelReal(0.3)},
        {"perlin2d(0.3, 1.7)", QelGradientNoise_perlin_QelPoint2d_QelReal(QelPoint2d{0.3f, 1.7f})},
        {"perlin3d(0.3, 1.7, 2.2)", QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{0.3f, 1.7f, 2.2f})},
        {"perlin4d(0.3, 1.7, 2.2, 4)", QelGradientNoise_perlin_QelPoint4d_QelReal(QelPoint4d{0.3f, 1.7f, 2.2f, 4})},
        {"simplex2d(0.3, 1.7)", QelGradientNoise_simplex_QelPoint2d_QelReal(QelPoint2d{0.3f, 1.7f})},
        {"simplex3d(0.3, 1.7, 2.2)", QelGradientNoise_simplex_QelPoint3d_QelReal(QelPoint3d{0.3f, 1.7f, 2.2f})},
        {"simplex4d(0.3, 1.7, 2.2, 4)", QelGradientNoise_simplex_QelPoint4d_QelReal(QelPoint4d{0.3f, 1.7f, 2.2f, 4})},
    };
    // EXPECT_DOUBLE_EQ accepts a difference of four units in the last place, so expected values
    // must carry full double precision.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(c.expected, evaluate(c.expression)) << c.expression;
}

TEST(MathExpressionStandardLibrary, NotANumberFollowsTheComparisonRules)
{
    mu::Parser parser;
    QelMathExpressionParser_defineStandardLibrary(parser);
    double nan = std::numeric_limits<double>::quiet_NaN();
    // muParser keeps the address of the variable, not its value, so nan must outlive every Eval
    // below. SetExpr replaces the expression and leaves n defined.
    parser.DefineVar("n", &nan);
    const Case cases[] = {
        {"clamp(n, 0.25, 1)", 0.25},  // a NaN x gives the result for x = a
        {"step(n, 1)", 1},  // a failed comparison gives 1
        {"step(1, n)", 1},
        {"smoothstep(0, 1, n)", 0},  // a NaN t becomes 0
        {"smoothstep(n, 1, 0.5)", 0},
    };
    for (const Case &c : cases)
    {
        parser.SetExpr(c.expression);
        // Exact comparison also rules out a NaN result, since NaN compares unequal to everything.
        EXPECT_EQ(c.expected, parser.Eval()) << c.expression;
    }
}

TEST(MathExpressionStandardLibrary, RandomIsDrawnAtEveryEvaluationAndFromAnyThread)
{
    uint64_t liveAtStart = QelHeap_getLiveCount();
    mu::Parser parser;
    QelMathExpressionParser_defineStandardLibrary(parser);
    parser.SetExpr("random(0, 1)");
    std::set<double> values;
    for (int n = 0; n < 20; n++)
    {
        // The expression is set once and evaluated repeatedly. Had it been folded to a constant
        // while parsing, all 20 results would be equal and the set would hold one value.
        double v = parser.Eval();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1);
        values.insert(v);
    }
    EXPECT_GT(values.size(), 15u);

    // One parser per thread (parsers are not shared); the generator behind them is.
    std::vector<std::thread> threads;
    // The vector has its final size before any thread starts, and each thread writes only its own
    // element, so the counters need no lock.
    std::vector<int> inRange(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&inRange, t] {
            mu::Parser own;
            QelMathExpressionParser_defineStandardLibrary(own);
            own.SetExpr("random(-2, 2)");
            for (int n = 0; n < 2000; n++)
            {
                double v = own.Eval();
                inRange[t] += v >= -2 && v <= 2;
            }
        });
    // The counters may be read only after the joins, and destroying a thread that is still
    // joinable would terminate the program.
    for (auto &thread : threads)
        thread.join();
    for (int count : inRange)
        EXPECT_EQ(2000, count);
    EXPECT_EQ(liveAtStart, QelHeap_getLiveCount());
}

}  // namespace
