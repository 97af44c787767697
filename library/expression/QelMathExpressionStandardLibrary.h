// The vocabulary every math expression of the system gets: pi, the remainder operator,
// trigonometry in degrees, rounding, shading-language interpolation, random numbers and noise.
// Defines names on a muParser parser the caller owns; touches no shared state except the random
// generator behind QelReal_random, which is safe to call from any thread.
// Depends on muParser and the gradient noise module.
#pragma once

namespace mu {
class Parser;
}

// Defines the constants, the "%" operator and the functions on the parser, replacing any
// definition of the same name the expression library has built in. May throw mu::ParserError
// (only if the library refuses a name, which it does not for these).
void QelMathExpressionParser_defineStandardLibrary(mu::Parser &parser);
