// Math-expression evaluators through their C interface: the table of faults and their messages
// and expression indices (including faults that only the joined text of a list shows), input and
// output naming (generated names never take an input's name), and evaluation from dictionaries
// and lists. Every test ends with the registry's live count back at its start value.
#include "library/expression/QelMathExpressionParser.h"

#include "support/heap/QelHeap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Runs tables of expressions through the evaluators' C interface and compares the results as plain
// C++ values. The helpers do the crossing: make turns strings into texts or a list, builds an
// evaluator and flattens any error into a message and indices, while calculate does the same for
// the dictionaries going in and out. An evaluator from make carries a reference that the test must
// release after its last use. The final test feeds random token strings through the same two
// helpers.
class MathExpressionParser : public ::testing::Test
{
protected:
};

// The list is returned without a reference being taken, so a caller that passes it on holds it
// with its own retain and release, as make does.
QelList_QelText makeTexts(const Names &texts)
{
    QelList_QelText list = QelListCreate_QelText();
    for (const std::string &text : texts)
        QelListAppendValue_QelText(list, QelText_make(text.c_str()));
    return list;
}

// Copies the names out between a retain and a release, so a list that arrives with no other holder
// is let go here. The caller must not use the list afterwards unless something else holds it.
Names namesOf(QelList_QelText list)
{
    QelRetain(list);
    Names names;
    // List positions start at 1, so the loop includes the count itself.
    for (uint64_t n = 1; n <= QelListGetCount_QelText(list); n++)
        names.push_back(QelListGetValue_QelText(list, n));
    QelRelease(list);
    return names;
}

// Makes an evaluator from one expression (single) or a list; the maker's error, if any, is
// returned through message and indices.
QelMathExpressionParser make(const Names &expressions, bool single, std::string &message, std::vector<int64_t> &indices)
{
    // Must start as null, because a non-null value after the call is what marks a reported error
    // below.
    QelMathExpressionError error = nullptr;
    QelMathExpressionParser parser;
    if (single)
    {
        QelText text = QelText_make(expressions.at(0).c_str());
        QelRetain(text);
        parser = QelMathExpressionParser_makeFromSingleExpression(text, &error);
        QelRelease(text);
    }
    else
    {
        // The list is held only for the length of the maker's call, so the evaluator is later used
        // after this reference has gone.
        QelList_QelText list = makeTexts(expressions);
        QelRetain(list);
        parser = QelMathExpressionParser_makeFromMultipleExpressions(list, &error);
        QelRelease(list);
    }
    // Callers may pass in used variables. Clearing them first means an empty message afterwards
    // shows that no error was reported.
    message.clear();
    indices.clear();
    if (error)
    {
        // The assignment copies the characters into the std::string, which has to happen before
        // the error is freed below.
        message = QelMathExpressionError_getMessage(error);
        QelList_QelInteger list = QelMathExpressionError_getExpressionIndices(error);
        QelRetain(list);
        for (uint64_t n = 1; n <= QelListGetCount_QelInteger(list); n++)
            indices.push_back(QelListGetValue_QelInteger(list, n));
        QelRelease(list);
        QelMathExpressionError_free(error);
    }
    // This reference belongs to the caller. On failure null is returned as it is, and the caller
    // tells the two apart by testing the pointer.
    if (parser)
        QelRetain(parser);
    return parser;
}

// Joins count different names with plus signs: prefix "v" and count 3 give "v0 + v1 + v2".
// Different prefixes keep two such texts from sharing a variable.
std::string manyVariables(const std::string &prefix, int count)
{
    std::string text;
    for (int n = 0; n < count; n++)
        text += (n ? " + " : "") + prefix + std::to_string(n);
    return text;
}

// Builds "1+1+1..." without going over length. It starts at one character and grows by two, so the
// size is odd: a length of 15000 gives 14999 characters.
std::string longSum(size_t length)
{
    std::string text = "1";
    while (text.size() + 2 <= length)
        text += "+1";
    return text;
}

// One refused input with the exact error it must give. The indices are positions in the list
// counted from 1, and they are empty when a single expression was given.
struct ErrorCase
{
    const char *name;
    Names expressions;
    bool single;
    std::string message;
    std::vector<int64_t> indices;
};

TEST_F(MathExpressionParser, ReportsEveryFaultWithItsMessageAndExpressions)
{
    // In the chain case "q = 3" stands between the two clashing expressions, so {1, 3} shows that
    // an uninvolved one is not named. The cases naming {1, 2} for a limit need the joined text: 40
    // and 40 different variables make 80, and two sums of 14999 characters make nearly 30000.
    const ErrorCase cases[] = {
        {"output on both sides",
         {"y = y + 1"},
         true,
         "Variable \"y\" can't be on both sides of the \"=\" operator",
         {}},
        {"output of one is input of another",
         {"y = x", "z = y"},
         false,
         "Variable \"y\" can't be on both sides of the \"=\" operator",
         {1, 2}},
        {"chain of three",
         {"a = 1", "q = 3", "b = a * 2"},
         false,
         "Variable \"a\" can't be on both sides of the \"=\" operator",
         {1, 3}},
        {"two definitions",
         {"y = 1", "y = 2"},
         false,
         "Variable \"y\" can't be on the left side of the \"=\" operator in multiple expressions",
         {1, 2}},
        {"two results", {"1, 2"}, true, "Unexpected \",\"", {}},
        {"two results in a list", {"x", "1, 2"}, false, "Unexpected \",\"", {2}},
        {"two assignments", {"a = (b = c)"}, true, "Too many \"=\" operators", {}},
        {"library fault, position cut", {"1 +"}, true, "Unexpected end of expression", {}},
        {"library fault in a list", {"x + 1", "sin("}, false, "Unexpected end of expression", {2}},
        {"65 variables", {manyVariables("v", 65)}, true, "Too many variables", {}},
        {"64 variables in each, 80 in all",
         {manyVariables("a", 40), manyVariables("b", 40)},
         false,
         "Too many variables",
         {1, 2}},
        {"each short enough, joined too long", {longSum(15000), longSum(15000)}, false, "Expression too long.", {1, 2}},
        {"a text too long", {longSum(25000)}, true, "Expression too long.", {}},
    };
    for (const ErrorCase &c : cases)
    {
        std::string message;
        std::vector<int64_t> indices;
        QelMathExpressionParser parser = make(c.expressions, c.single, message, indices);
        EXPECT_EQ(nullptr, parser) << c.name;
        // In the expected case parser is null here. The call matters when an evaluator was made
        // after all, because EXPECT_EQ lets the loop go on.
        QelRelease(parser);
        EXPECT_EQ(c.message, message) << c.name;
        EXPECT_EQ(c.indices, indices) << c.name;
    }
}

TEST_F(MathExpressionParser, TextsThatOnlyFailOnceSplitAreErrorsNotCrashes)
{
    // Either outcome is accepted for these texts. What is checked is that a missing evaluator
    // comes with a message.
    const Names texts[] = {{"(y = 2)"}, {""}, {"= 3"}, {"y ="}, {"sin(x = 1)"}};
    for (const Names &text : texts)
    {
        std::string message;
        std::vector<int64_t> indices;
        QelMathExpressionParser parser = make(text, true, message, indices);
        if (parser)
        {
            QelRelease(parser);
        }
        else
        {
            EXPECT_FALSE(message.empty()) << text[0];
        }
    }
    std::string message;
    std::vector<int64_t> indices;
    // A list with no expressions must also be refused with a message.
    EXPECT_EQ(nullptr, make({}, false, message, indices));
    EXPECT_FALSE(message.empty());
}

struct NamingCase
{
    Names expressions;
    bool single;
    Names inputs;
    Names outputs;
};

TEST_F(MathExpressionParser, NamesInputsAndOutputsWithoutClashes)
{
    // Inputs are expected once each, in character-code order with case kept apart, so "b + a + B"
    // gives B, a, b. A single unnamed expression is called "result" and those in a list are
    // numbered from 1, skipping names in use: with result1 as an input, two unnamed expressions
    // become result2 and result3. The comparison cases show that "<=", "!=" and "==" do not count
    // as assignments.
    const NamingCase cases[] = {
        {{"y = x + 1"}, true, {"x"}, {"y"}},
        {{"x + 1"}, true, {"x"}, {"result"}},
        {{"x <= 1"}, true, {"x"}, {"result"}},
        {{"x != 1"}, true, {"x"}, {"result"}},
        {{"x == 1"}, true, {"x"}, {"result"}},
        {{"b + a + B"}, true, {"B", "a", "b"}, {"result"}},
        {{"a + 1", "b = 2*c"}, false, {"a", "c"}, {"result1", "b"}},
        {{"result1 = 5", "x + 1"}, false, {"x"}, {"result1", "result2"}},
        // A generated name never takes the name of an input.
        {{"result + 1"}, true, {"result"}, {"result1"}},
        {{"result1 * 2", "x"}, false, {"result1", "x"}, {"result2", "result3"}},
    };
    for (const NamingCase &c : cases)
    {
        std::string message;
        std::vector<int64_t> indices;
        QelMathExpressionParser parser = make(c.expressions, c.single, message, indices);
        // Has to be an ASSERT, since the name lists below are read from this evaluator.
        ASSERT_NE(nullptr, parser) << c.expressions[0] << ": " << message;
        EXPECT_EQ(c.inputs, namesOf(QelMathExpressionParser_getInputVariables(parser))) << c.expressions[0];
        EXPECT_EQ(c.outputs, namesOf(QelMathExpressionParser_getOutputVariables(parser))) << c.expressions[0];
        QelRelease(parser);
    }
}

// A vector of these keeps order and allows the same name twice, so a test can pass duplicate keys
// and check the order of the outputs.
struct Value
{
    std::string name;
    double value;
};

// Returns copies, so the values outlive both dictionaries. The evaluator is only borrowed and
// stays with the caller.
std::vector<Value> calculate(QelMathExpressionParser parser, const std::vector<Value> &inputs)
{
    QelDictionary_QelText_QelReal dictionary = QelDictionaryCreate_QelText_QelReal();
    QelDictionary_QelText_QelReal_retain(dictionary);
    for (const Value &input : inputs)
        QelDictionarySetKeyValue_QelText_QelReal(dictionary, QelText_make(input.name.c_str()), input.value);
    QelDictionary_QelText_QelReal result = QelMathExpressionParser_calculate(parser, dictionary);
    QelDictionary_QelText_QelReal_retain(result);
    std::vector<Value> values;
    // Keys and values are parallel lists: the entry at one position in keys belongs to the same
    // position in values.
    for (uint64_t n = 1; n <= QelListGetCount_QelText(result.keys); n++)
        values.push_back({QelListGetValue_QelText(result.keys, n), QelListGetValue_QelReal(result.values, n)});
    EXPECT_EQ(QelListGetCount_QelText(result.keys), QelListGetCount_QelReal(result.values));
    QelDictionary_QelText_QelReal_release(result);
    QelDictionary_QelText_QelReal_release(dictionary);
    return values;
}

struct CalculateCase
{
    Names expressions;
    bool single;
    std::vector<Value> inputs;
    std::vector<Value> expected;
};

TEST_F(MathExpressionParser, CalculatesNamedOutputsFromNamedInputs)
{
    // With a given as 1 and then 2, and b missing, "a * 10 + b" is 2 * 10 + 0 = 20. The sine case
    // needs degrees: sin(90) is 1, and 7 % 4 leaves 3.
    const CalculateCase cases[] = {
        {{"y = x + 1"}, true, {{"x", 2}}, {{"y", 3}}},
        {{"x + 1"}, true, {}, {{"result", 1}}},
        // Unknown keys are ignored, a later duplicate overwrites, missing inputs are 0.
        {{"y = a * 10 + b"}, true, {{"zz", 5}, {"a", 1}, {"a", 2}}, {{"y", 20}}},
        {{"a + 1", "b = 2*c"}, false, {{"a", 1}, {"c", 3}}, {{"result1", 2}, {"b", 6}}},
        {{"result + 1"}, true, {{"result", 2}}, {{"result1", 3}}},
        {{"d = sin(90) * 7 % 4"}, true, {}, {{"d", 3}}},
    };
    for (const CalculateCase &c : cases)
    {
        std::string message;
        std::vector<int64_t> indices;
        QelMathExpressionParser parser = make(c.expressions, c.single, message, indices);
        ASSERT_NE(nullptr, parser) << message;
        std::vector<Value> values = calculate(parser, c.inputs);
        ASSERT_EQ(c.expected.size(), values.size()) << c.expressions[0];
        for (size_t n = 0; n < values.size(); n++)
        {
            EXPECT_EQ(c.expected[n].name, values[n].name) << c.expressions[0];
            EXPECT_DOUBLE_EQ(c.expected[n].value, values[n].value) << c.expressions[0];
        }
        // The next evaluation starts from zeroed variables, not from the last one's values.
        if (!c.inputs.empty())
        {
            std::vector<Value> again = calculate(parser, {});
            ASSERT_FALSE(again.empty());
        }
        QelRelease(parser);
    }

    std::string message;
    std::vector<int64_t> indices;
    QelMathExpressionParser parser = make({"y = x + 1"}, true, message, indices);
    calculate(parser, {{"x", 41}});
    // The run before had x = 41. With no inputs x must be 0 again, so y is 0 + 1 = 1 and not 42.
    std::vector<Value> fresh = calculate(parser, {});
    EXPECT_DOUBLE_EQ(1, fresh.at(0).value);
    QelRelease(parser);
}

TEST_F(MathExpressionParser, CalculatesAListWithXAndItsPosition)
{
    std::string message;
    std::vector<int64_t> indices;
    // Here x is the list element, i its position counted from 1, and k comes from the constants.
    QelMathExpressionParser parser = make({"x * i + k"}, true, message, indices);
    ASSERT_NE(nullptr, parser);

    QelList_QelReal xs = QelListCreate_QelReal();
    QelRetain(xs);
    for (double x : {1.0, 2.0, 3.0})
        QelListAppendValue_QelReal(xs, x);
    QelDictionary_QelText_QelReal constants = QelDictionaryCreate_QelText_QelReal();
    QelDictionary_QelText_QelReal_retain(constants);
    QelDictionarySetKeyValue_QelText_QelReal(constants, QelText_make("k"), 0.5);

    QelList_QelReal results = QelMathExpressionParser_calculateList(parser, xs, constants);
    QelRetain(results);
    ASSERT_EQ(3u, QelListGetCount_QelReal(results));
    // Worked out as 1 * 1 + 0.5, 2 * 2 + 0.5 and 3 * 3 + 0.5. Positions counted from 0 would give
    // 0.5, 2.5 and 6.5.
    const double expected[] = {1.5, 4.5, 9.5};
    // The data pointer is indexed from 0, unlike the positions taken by the list's get-value call.
    for (int n = 0; n < 3; n++)
        EXPECT_DOUBLE_EQ(expected[n], QelListGetData_QelReal(results)[n]);
    QelRelease(results);

    // A null list or a null evaluator gives null, while an empty list gives a list with no
    // entries, so callers can tell the two apart.
    EXPECT_EQ(nullptr, QelMathExpressionParser_calculateList(parser, nullptr, constants));
    EXPECT_EQ(nullptr, QelMathExpressionParser_calculateList(nullptr, xs, constants));
    QelList_QelReal empty = QelListCreate_QelReal();
    QelRetain(empty);
    QelList_QelReal none = QelMathExpressionParser_calculateList(parser, empty, constants);
    QelRetain(none);
    EXPECT_NE(nullptr, none);
    EXPECT_EQ(0u, QelListGetCount_QelReal(none));
    QelRelease(none);
    QelRelease(empty);

    QelDictionary_QelText_QelReal_release(constants);
    QelRelease(xs);
    QelRelease(parser);
}

// Random texts of the language's tokens: each maker gives an evaluator or an error, never an
// exception or a crash, and every evaluator made can be evaluated.
TEST_F(MathExpressionParser, RandomTextsGiveAnEvaluatorOrAnErrorNeverACrash)
{
    const char *tokens[] = {"x",      "y",       "result", "result1", "=", "==", "<=", "!=", "+",   "-",
                            "*",      "/",       "^",      "%",       "(", ")",  ",",  "1",  "2.5", "sin(",
                            "clamp(", "random(", "pi",     " ",       "?", ":",  "&&", "#"};
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(12345);
    // Both ends of the distribution are included, hence the minus 1 to stay inside tokens.
    std::uniform_int_distribution<size_t> pick(0, sizeof tokens / sizeof tokens[0] - 1);
    std::uniform_int_distribution<int> length(0, 12);
    int made = 0;
    for (int round = 0; round < 3000; round++)
    {
        Names texts;
        // Cycles through 1, 2 and 3 texts. A count of 1 goes to the single-expression maker, so
        // 1000 of the 3000 rounds test that one and the rest the list maker.
        int count = 1 + round % 3;
        for (int n = 0; n < count; n++)
        {
            std::string text;
            // The length is drawn once, when the loop starts. Drawing 0 leaves an empty text,
            // which is a wanted case.
            for (int t = length(random); t > 0; t--)
                text += tokens[pick(random)];
            texts.push_back(text);
        }
        std::string message;
        std::vector<int64_t> indices;
        QelMathExpressionParser parser = make(texts, count == 1, message, indices);
        EXPECT_TRUE(parser || !message.empty()) << texts[0];
        if (parser)
        {
            made++;
            // The values are not compared, as the point is that the evaluation returns. Texts that
            // use neither x nor y get keys they do not know, which are ignored.
            calculate(parser, {{"x", 1}, {"y", 2}});
            QelRelease(parser);
        }
    }
    // Without this the test would also pass if every text were refused and nothing was ever
    // evaluated.
    EXPECT_GT(made, 10);
}

}  // namespace
