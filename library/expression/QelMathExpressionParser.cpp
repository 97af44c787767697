// Math-expression evaluators on muParser: expressions are checked one by one, split on their
// assignment operators to find outputs and inputs, joined with the argument separator into one
// parser, and evaluated from dictionaries or lists of reals. Every error of the expression
// library (its own, the 65th variable, texts too long once joined) becomes an error object.
// No locks: an evaluator belongs to one user at a time. Nothing is logged.
#include "library/expression/QelMathExpressionParser.h"

#include "library/expression/QelMathExpressionParserInternal.h"
#include "library/expression/QelMathExpressionStandardLibrary.h"
#include "support/heap/QelHeap.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>

// Turns formula texts into evaluators and runs them on numbers. Both make functions check each
// text, find the names on its two sides, then have construct build the evaluator that
// registerParser passes to the heap. While the text is parsed, addVariable binds each new name to
// a slot inside the object, and those slots are the only channel for values: a calculation zeroes
// them, writes the caller's values, then calls Eval. Because the slots are shared by successive
// calls, that order has to be kept. Failures travel as an owning Error until handOver gives the
// raw pointer to the caller.
const char *QelMathExpressionParser__moduleDetails =
    "{ \"title\" : \"QelMathExpressionParser\", \"dependencies\" : [ \"QelInteger\", \"QelReal\", \"QelText\", "
    "\"QelList_QelInteger\", \"QelList_QelReal\", \"QelList_QelText\", \"QelDictionary_QelText_QelReal\", "
    "\"QelGradientNoiseCommon\", \"muparser\" ] }";

// ---- The evaluator object ----

QelMathExpressionParserInternal::QelMathExpressionParserInternal(const std::string &expression,
                                                                 std::vector<std::string> outputNames)
    : outputVariables(std::move(outputNames))
{
    QelMathExpressionParser_defineStandardLibrary(*this);
    SetVarFactory(addVariable, this);
    SetExpr(expression);
    // Called for its side effect: muParser parses lazily, so without this a syntax error would
    // surface only at the first Eval, and variableMap would still be empty when the names are
    // chosen below.
    GetUsedVar();

    // Callers that pass no output names, as the checking helpers do, skip the naming, and then
    // every variable of the text counts as an input, even an assigned one.
    if (!outputVariables.empty())
    {
        // A generated name must be neither an output nor any variable of the text: a name that
        // is already an input would make the output overwrite the value the caller gave it.
        auto isTaken = [this](const std::string &name) {
            return variableMap.count(name) ||
                   std::find(outputVariables.begin(), outputVariables.end(), name) != outputVariables.end();
        };
        auto numberedName = [&]() {
            // Counting restarts at 1 on each call; names already given are skipped because they
            // stand in outputVariables by then. For the two texts "a+1" and "result1*2", result1
            // is taken by the input, so the outputs become result2 and result3.
            for (uint64_t c = 1;; c++)
            {
                std::string name = "result" + std::to_string(c);
                if (!isTaken(name))
                    return name;
            }
        };
        if (GetNumResults() == 1)
        {
            // A lone result gets the plain name unless the text uses it: "x+1" yields "result",
            // while "result*2" yields "result1".
            if (outputVariables[0].empty())
                outputVariables[0] = isTaken("result") ? numberedName() : "result";
        }
        else
        {
            for (std::string &name : outputVariables)
                if (name.empty())
                    name = numberedName();
        }
    }

    // An assigned variable has a slot like any other, so the outputs must be filtered out here to
    // leave just the names a caller has to supply.
    for (const auto &entry : variableMap)
        if (std::find(outputVariables.begin(), outputVariables.end(), entry.first) == outputVariables.end())
            inputVariables.push_back(entry.first);
}

// muParser calls this during parsing for each name it does not know yet. It keeps the returned
// address in its compiled expression and reads and writes through it, so a slot must stay in place
// for as long as the evaluator lives. Throwing here aborts the parse and reaches construct as an
// ordinary parser error.
double *QelMathExpressionParserInternal::addVariable(const char *name, void *userData)
{
    auto *self = static_cast<QelMathExpressionParserInternal *>(userData);
    if (self->variableCount >= maximumVariableCount)
        throw mu::ParserError("Too many variables");
    uint64_t slot = self->variableCount++;
    self->variableSlots[slot] = 0;
    self->variableMap[name] = slot;
    return &self->variableSlots[slot];
}

std::string QelMathExpressionParserInternal::getExpressionSeparator()
{
    mu::Parser fresh;
    return std::string(1, fresh.GetArgSep());
}

// Gives NULL for a name the expression does not use, which callers take as "nothing to set".
double *QelMathExpressionParserInternal::slotOf(const std::string &name)
{
    auto found = variableMap.find(name);
    return found == variableMap.end() ? nullptr : &variableSlots[found->second];
}

QelMathExpressionErrorInternal::QelMathExpressionErrorInternal(const std::string &text) : message(text) {}

QelMathExpressionErrorInternal::QelMathExpressionErrorInternal(const mu::ParserError &error) : message(error.GetMsg())
{
    // Drops the position and whatever follows it, so a message ending in "found at position 4."
    // ends in "found". A position counted in the joined text would mean nothing to someone who
    // wrote separate expressions.
    size_t cut = message.find(" at position ");
    if (cut != std::string::npos)
        message.erase(cut);
}

namespace {

using Error = std::unique_ptr<QelMathExpressionErrorInternal>;

// Builds an evaluator object, turning anything thrown on the way into an error.
std::unique_ptr<QelMathExpressionParserInternal> construct(const std::string &text,
                                                           std::vector<std::string> outputNames, Error &error)
{
    try
    {
        return std::make_unique<QelMathExpressionParserInternal>(text, std::move(outputNames));
    }
    catch (const mu::ParserError &e)
    {
        error = std::make_unique<QelMathExpressionErrorInternal>(e);
    }
    catch (const std::bad_alloc &)
    {
        error = std::make_unique<QelMathExpressionErrorInternal>(std::string("Out of memory"));
    }
    catch (const std::exception &e)
    {
        error = std::make_unique<QelMathExpressionErrorInternal>(std::string(e.what()));
    }
    catch (...)
    {
        error = std::make_unique<QelMathExpressionErrorInternal>(std::string("Unknown error"));
    }
    return nullptr;
}

// Cuts the text at each single "=" and always returns at least one part, the whole text if there
// is no assignment. "y=a<=b" gives "y" and "a<=b"; "a==b" stays whole.
std::vector<std::string> splitSingleExpressionOnAssignmentOperators(const std::string &text)
{
    std::vector<std::string> parts;
    size_t partStart = 0;
    for (size_t n = 0; n < text.size(); n++)
    {
        if (text[n] != '=')
            continue;
        // This "=" ends one of the comparisons "!=", "<=" or ">=".
        if (n > 0 && (text[n - 1] == '!' || text[n - 1] == '<' || text[n - 1] == '>'))
            continue;
        if (n + 1 < text.size() && text[n + 1] == '=')
        {
            // Steps over the second "=" of "==", which would otherwise be seen as an assignment on
            // the next round.
            n++;
            continue;
        }
        parts.push_back(text.substr(partStart, n - partStart));
        partStart = n + 1;
    }
    parts.push_back(text.substr(partStart));
    return parts;
}

Error checkSyntaxOfSingleExpression(const std::string &text)
{
    Error error;
    auto parser = construct(text, {}, error);
    if (!parser)
        return error;
    // A top-level separator, as in "a,b", makes one text yield two results. After joining, results
    // are matched to output names by position, so each text must give exactly one. Separators
    // between function arguments do not add results.
    if (parser->GetNumResults() > 1)
        return std::make_unique<QelMathExpressionErrorInternal>(
            "Unexpected \"" + QelMathExpressionParserInternal::getExpressionSeparator() + "\"");
    // muParser itself accepts chained assignments such as "a=b=c", which split into three parts
    // here. The code that follows knows one left and one right side.
    if (splitSingleExpressionOnAssignmentOperators(text).size() > 2)
        return std::make_unique<QelMathExpressionErrorInternal>("Too many \"=\" operators");
    return nullptr;
}

// Expects a text that has passed checkSyntaxOfSingleExpression, so there are at most two parts.
// Each side is parsed on its own with no output names, which makes inputVariables list all its
// variables: "y=x*2" gives output "y" and input "x". Without an assignment the output name stays
// empty.
Error parseVariablesFromSingleExpression(const std::string &text, std::vector<std::string> &inputNames,
                                         std::string &outputName)
{
    Error error;
    inputNames.clear();
    outputName.clear();
    std::vector<std::string> parts = splitSingleExpressionOnAssignmentOperators(text);
    if (parts.size() >= 2)
    {
        auto left = construct(parts.front(), {}, error);
        if (!left)
            return error;
        if (!left->inputVariables.empty())
            outputName = left->inputVariables.front();
    }
    // With a single part, back() is the whole text.
    auto right = construct(parts.back(), {}, error);
    if (!right)
        return error;
    inputNames = right->inputVariables;
    if (!outputName.empty() && std::find(inputNames.begin(), inputNames.end(), outputName) != inputNames.end())
        return std::make_unique<QelMathExpressionErrorInternal>("Variable \"" + outputName +
                                                                "\" can't be on both sides of the \"=\" operator");
    return nullptr;
}

// Ownership leaves the unique_ptr for the heap, which is given the function that deletes the
// object.
QelMathExpressionParser registerParser(std::unique_ptr<QelMathExpressionParserInternal> object)
{
    QelMathExpressionParserInternal *m = object.release();
    QelRegister(m, QelMathExpressionParser_free);
    return m;
}

// From here the caller owns the error and ends it with QelMathExpressionError_free; unlike
// evaluators, errors are not registered on the heap.
QelMathExpressionError handOver(Error error)
{
    return error.release();
}

// Without this, an input missing from the dictionary would keep its value from the previous
// calculation instead of reading as 0.
void zeroSlots(QelMathExpressionParserInternal *parser)
{
    std::fill(std::begin(parser->variableSlots), std::end(parser->variableSlots), 0.0);
}

// Lists count from 1. Keys the expression does not use are ignored, and of duplicate keys the last
// one wins. A key naming an assigned output does no harm to the result, since Eval overwrites that
// slot.
void applyDictionary(QelMathExpressionParserInternal *parser, QelDictionary_QelText_QelReal dictionary)
{
    uint64_t count = QelListGetCount_QelText(dictionary.keys);
    for (uint64_t n = 1; n <= count; n++)
    {
        QelText key = QelListGetValue_QelText(dictionary.keys, n);
        if (!key)
            continue;
        if (double *slot = parser->slotOf(key))
            *slot = QelListGetValue_QelReal(dictionary.values, n);
    }
}

QelList_QelText makeTextList(const std::vector<std::string> &names)
{
    QelList_QelText list = QelListCreate_QelText();
    for (const std::string &name : names)
        QelListAppendValue_QelText(list, QelText_make(name.c_str()));
    return list;
}

}  // namespace

// ---- C interface ----

QelMathExpressionParser QelMathExpressionParser_makeFromSingleExpression(QelText expression,
                                                                         QelMathExpressionError *error)
{
    std::string text = expression ? expression : "";
    if (Error fault = checkSyntaxOfSingleExpression(text))
    {
        *error = handOver(std::move(fault));
        return nullptr;
    }
    std::vector<std::string> inputs;
    std::string output;
    if (Error fault = parseVariablesFromSingleExpression(text, inputs, output))
    {
        *error = handOver(std::move(fault));
        return nullptr;
    }
    // An empty name is left for the object to name, so that it never takes an input's name.
    Error fault;
    auto parser = construct(text, {output}, fault);
    if (!parser)
    {
        *error = handOver(std::move(fault));
        return nullptr;
    }
    return registerParser(std::move(parser));
}

QelMathExpressionParser QelMathExpressionParser_makeFromMultipleExpressions(QelList_QelText expressions,
                                                                            QelMathExpressionError *error)
{
    uint64_t count = QelListGetCount_QelText(expressions);
    std::vector<std::string> texts;
    for (uint64_t i = 1; i <= count; i++)
    {
        QelText expression = QelListGetValue_QelText(expressions, i);
        texts.push_back(expression ? expression : "");
    }

    for (uint64_t i = 1; i <= count; i++)
    {
        if (Error fault = checkSyntaxOfSingleExpression(texts[i - 1]))
        {
            fault->expressionIndices.push_back(i);
            *error = handOver(std::move(fault));
            return nullptr;
        }
    }

    // Both maps hold 1-based expression numbers per variable name, kept so that an error can point
    // at every expression involved.
    std::map<std::string, std::vector<uint64_t>> uses, definitions;
    std::set<std::string> collectedInputs;
    std::vector<std::string> outputs;
    for (uint64_t i = 1; i <= count; i++)
    {
        std::vector<std::string> inputs;
        std::string output;
        if (Error fault = parseVariablesFromSingleExpression(texts[i - 1], inputs, output))
        {
            fault->expressionIndices.push_back(i);
            *error = handOver(std::move(fault));
            return nullptr;
        }
        for (const std::string &name : inputs)
            uses[name].push_back(i);
        // Recorded before the duplicate test so that the error includes the current expression:
        // for "y=1", "z=2", "y=3" the indices are 1 and 3.
        definitions[output].push_back(i);
        collectedInputs.insert(inputs.begin(), inputs.end());
        if (!output.empty() && std::find(outputs.begin(), outputs.end(), output) != outputs.end())
        {
            auto fault = std::make_unique<QelMathExpressionErrorInternal>(
                "Variable \"" + output + "\" can't be on the left side of the \"=\" operator in multiple expressions");
            fault->expressionIndices = definitions[output];
            *error = handOver(std::move(fault));
            return nullptr;
        }
        // Empty names are added too, keeping outputs in step with the expressions and so with the
        // results of the joined text.
        outputs.push_back(output);
    }

    // Clashes within one expression were caught above; this finds those between expressions. The
    // set is sorted, so the alphabetically first clash is the one reported.
    std::set<std::string> names(collectedInputs);
    names.insert(outputs.begin(), outputs.end());
    for (const std::string &name : names)
    {
        bool isOutput = std::find(outputs.begin(), outputs.end(), name) != outputs.end();
        if (!collectedInputs.count(name) || !isOutput)
            continue;
        // Going through a set sorts the indices and removes duplicates: "y=x", "x=2", "z=x" gives
        // uses 1 and 3 and definition 2, reported as 1, 2, 3.
        std::set<uint64_t> involved(uses[name].begin(), uses[name].end());
        involved.insert(definitions[name].begin(), definitions[name].end());
        auto fault = std::make_unique<QelMathExpressionErrorInternal>(
            "Variable \"" + name + "\" can't be on both sides of the \"=\" operator");
        fault->expressionIndices.assign(involved.begin(), involved.end());
        *error = handOver(std::move(fault));
        return nullptr;
    }

    std::string separator = QelMathExpressionParserInternal::getExpressionSeparator();
    std::string joined;
    // "y=x+1" and "x*2" become "y=x+1,x*2", which one Eval answers with two results in the same
    // order.
    for (uint64_t i = 0; i < count; i++)
        joined += (i ? separator : "") + texts[i];

    // The joined text can fail where each part passed: more than 64 variables in all, or a text
    // longer than the library accepts. Such a fault belongs to every expression of the list.
    Error fault;
    auto parser = construct(joined, outputs, fault);
    if (!parser)
    {
        for (uint64_t i = 1; i <= count; i++)
            fault->expressionIndices.push_back(i);
        *error = handOver(std::move(fault));
        return nullptr;
    }
    return registerParser(std::move(parser));
}

QelList_QelText QelMathExpressionParser_getInputVariables(QelMathExpressionParser parser)
{
    return makeTextList(static_cast<QelMathExpressionParserInternal *>(parser)->inputVariables);
}

QelList_QelText QelMathExpressionParser_getOutputVariables(QelMathExpressionParser parser)
{
    return makeTextList(static_cast<QelMathExpressionParserInternal *>(parser)->outputVariables);
}

// Returns one entry per expression, in expression order, keyed by output name.
QelDictionary_QelText_QelReal QelMathExpressionParser_calculate(QelMathExpressionParser parser,
                                                                QelDictionary_QelText_QelReal inputs)
{
    auto *object = static_cast<QelMathExpressionParserInternal *>(parser);
    QelList_QelText keys = QelListCreate_QelText();
    QelList_QelReal values = QelListCreate_QelReal();
    zeroSlots(object);
    applyDictionary(object, inputs);
    try
    {
        int resultCount = 0;
        double *results = object->Eval(resultCount);
        for (int n = 0; n < resultCount; n++)
        {
            // The two branches differ in type, so the conditional makes a temporary string;
            // binding it to a const reference keeps it alive to the end of the loop body.
            const std::string &name = (size_t)n < object->outputVariables.size() ? object->outputVariables[n] : "";
            QelListAppendValue_QelText(keys, QelText_make(name.c_str()));
            QelListAppendValue_QelReal(values, results[n]);
        }
    }
    catch (...)
    {
        // Evaluation reports nothing; a parser that was made has already parsed its text, so
        // this is not expected, and the caller sees an empty dictionary.
    }
    return QelDictionaryCreateWithLists_QelText_QelReal(keys, values);
}

QelList_QelReal QelMathExpressionParser_calculateList(QelMathExpressionParser parser, QelList_QelReal xValues,
                                                      QelDictionary_QelText_QelReal constants)
{
    if (!parser || !xValues)
        return nullptr;
    auto *object = static_cast<QelMathExpressionParserInternal *>(parser);
    zeroSlots(object);
    applyDictionary(object, constants);
    // One lookup serves the whole loop because slots do not move; a pointer is NULL where the
    // expression lacks that name.
    double *x = object->slotOf("x"), *X = object->slotOf("X");
    double *i = object->slotOf("i"), *I = object->slotOf("I");
    uint64_t count = QelListGetCount_QelReal(xValues);
    QelList_QelReal results = QelListCreateWithCount_QelReal(count, 0);
    if (count == 0)
        return results;
    const double *in = QelListGetData_QelReal(xValues);
    double *out = QelListGetData_QelReal(results);
    try
    {
        for (uint64_t n = 0; n < count; n++)
        {
            if (x)
                *x = in[n];
            if (X)
                *X = in[n];
            if (i)
                *i = (double)(n + 1);
            if (I)
                *I = (double)(n + 1);
            int resultCount = 0;
            double *r = object->Eval(resultCount);
            // Just the first result is kept, so an evaluator made from several expressions
            // contributes its first one.
            out[n] = resultCount > 0 ? r[0] : 0;
        }
    }
    catch (...)
    {
        // As in calculate: not expected once made; the remaining elements stay 0.
    }
    return results;
}

// The pointer must be the one registerParser registered, as the cast from void * restores exactly
// that type.
void QelMathExpressionParser_free(void *parser)
{
    delete static_cast<QelMathExpressionParserInternal *>(parser);
}

// The text belongs to the error object and is valid only until that is freed.
const char *QelMathExpressionError_getMessage(QelMathExpressionError error)
{
    return static_cast<QelMathExpressionErrorInternal *>(error)->message.c_str();
}

// Indices count from 1; the list is empty for errors from makeFromSingleExpression, which records
// none.
QelList_QelInteger QelMathExpressionError_getExpressionIndices(QelMathExpressionError error)
{
    QelList_QelInteger list = QelListCreate_QelInteger();
    for (uint64_t index : static_cast<QelMathExpressionErrorInternal *>(error)->expressionIndices)
        QelListAppendValue_QelInteger(list, (QelInteger)index);
    return list;
}

void QelMathExpressionError_free(QelMathExpressionError error)
{
    delete static_cast<QelMathExpressionErrorInternal *>(error);
}
