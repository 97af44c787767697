// The evaluator object behind QelMathExpressionParser: a muParser parser with the standard
// library, a fixed table of 64 variable slots that never move (the expression library keeps their
// addresses), and the names of its inputs and outputs. Not thread-safe; one object per user.
// The constructor throws mu::ParserError like the library it wraps; the C interface catches it.
#pragma once

#include <muParser.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QelMathExpressionParserInternal : public mu::Parser
{
public:
    static constexpr uint64_t maximumVariableCount = 64;

    // Parses the text, creating a variable for every unknown identifier, and names unnamed
    // outputs. outputNames is empty when only the text's variables are of interest.
    QelMathExpressionParserInternal(const std::string &expression, std::vector<std::string> outputNames);

    QelMathExpressionParserInternal(const QelMathExpressionParserInternal &) = delete;
    QelMathExpressionParserInternal &operator=(const QelMathExpressionParserInternal &) = delete;

    // The variable factory handed to the expression library; userData is the object.
    static double *addVariable(const char *name, void *userData);

    // The argument separator of a freshly made expression-library parser.
    static std::string getExpressionSeparator();

    uint64_t variableCount = 0;
    double variableSlots[maximumVariableCount] = {};
    std::map<std::string, uint64_t> variableMap;
    std::vector<std::string> inputVariables;
    std::vector<std::string> outputVariables;

    // The slot of a variable this object created, or NULL.
    double *slotOf(const std::string &name);
};

class QelMathExpressionErrorInternal
{
public:
    explicit QelMathExpressionErrorInternal(const std::string &text);
    explicit QelMathExpressionErrorInternal(const char *text) : message(text) {}
    explicit QelMathExpressionErrorInternal(const mu::ParserError &error);

    std::string message;
    std::vector<uint64_t> expressionIndices;
};
