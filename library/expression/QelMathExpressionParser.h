// Reusable evaluators of user-written math expressions: checks one expression or a list of them,
// decides which names are inputs and which are outputs (unnamed results become "result",
// "result1", ...), reports faults as readable error objects, and evaluates with named inputs.
// An evaluator keeps its variables inside itself: evaluate one object from one thread at a time.
// Every error the expression library raises is caught here; none crosses this interface.
// Depends on muParser, the standard library of expressions, texts, lists and the dictionary.
#pragma once

#include "type/QelText.h"
#include "type/QelDictionary_QelText_QelReal.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelReal.h"
#include "type/list/QelList_QelText.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelMathExpressionParser__moduleDetails;

// A reference-counted evaluator (registered, not retained by its maker).
typedef void *QelMathExpressionParser;

// A fault found while making an evaluator: a plain heap object, not reference counted; whoever
// receives one deletes it with QelMathExpressionError_free.
typedef void *QelMathExpressionError;

// The makers take an error address whose target is NULL; on failure they return NULL and set it.
QelMathExpressionParser QelMathExpressionParser_makeFromSingleExpression(QelText expression,
                                                                         QelMathExpressionError *error);
QelMathExpressionParser QelMathExpressionParser_makeFromMultipleExpressions(QelList_QelText expressions,
                                                                            QelMathExpressionError *error);

// New lists of new texts: the inputs in ascending byte order, the outputs in result order.
QelList_QelText QelMathExpressionParser_getInputVariables(QelMathExpressionParser parser);
QelList_QelText QelMathExpressionParser_getOutputVariables(QelMathExpressionParser parser);

// Evaluates every result once; dictionary keys that name no variable are ignored and variables
// given no value are 0. Returns a new dictionary from output name to value.
QelDictionary_QelText_QelReal QelMathExpressionParser_calculate(QelMathExpressionParser parser,
                                                                QelDictionary_QelText_QelReal inputs);

// Evaluates the first result once per element, with "x"/"X" the element and "i"/"I" its 1-based
// position; NULL for a NULL parser or list.
QelList_QelReal QelMathExpressionParser_calculateList(QelMathExpressionParser parser, QelList_QelReal xValues,
                                                      QelDictionary_QelText_QelReal constants);

// The heap destroy function; NULL is ignored.
void QelMathExpressionParser_free(void *parser);

// Borrowed for the error's lifetime.
const char *QelMathExpressionError_getMessage(QelMathExpressionError error);
// A new list of the 1-based positions of the expressions at fault, empty for a single expression.
QelList_QelInteger QelMathExpressionError_getExpressionIndices(QelMathExpressionError error);
void QelMathExpressionError_free(QelMathExpressionError error);

#ifdef __cplusplus
}
#endif
