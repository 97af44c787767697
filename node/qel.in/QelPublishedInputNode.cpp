// The generated published-input class: copies each input with an event to its output.
// Stateless; no locks. Depends on the value types.
#include "node/qel.in/QelPublishedInputNode.h"

extern "C" {

// Forwards ten independent inputs in one call, where any mix of them may carry an event. An input
// without one leaves its output value and flag untouched, so flags have to be cleared by the
// caller before the call.
const char *
    qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__moduleDetails =
        "{}";

// Token pasting builds the other three names from one: Rows reads RowsEvent and writes RowsOut and
// RowsOutEvent. Parameter names must keep this pattern or the expansion will not compile.
#define QEL_PASS(name)                                                                                                 \
    if (name##Event)                                                                                                   \
    {                                                                                                                  \
        *name##Out = name;                                                                                             \
        *name##OutEvent = true;                                                                                        \
    }

void qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__nodeEvent(
    QelReal Lobes, bool LobesEvent, QelReal Exponent, bool ExponentEvent, QelBoolean ShowThirdEdge,
    bool ShowThirdEdgeEvent, QelReal NoiseSpeed, bool NoiseSpeedEvent, QelReal NoiseScale, bool NoiseScaleEvent,
    QelColor Color, bool ColorEvent, QelReal LineWidth, bool LineWidthEvent, QelReal Scale, bool ScaleEvent,
    QelInteger Rows, bool RowsEvent, QelInteger Columns, bool ColumnsEvent, QelReal *LobesOut, bool *LobesOutEvent,
    QelReal *ExponentOut, bool *ExponentOutEvent, QelBoolean *ShowThirdEdgeOut, bool *ShowThirdEdgeOutEvent,
    QelReal *NoiseSpeedOut, bool *NoiseSpeedOutEvent, QelReal *NoiseScaleOut, bool *NoiseScaleOutEvent,
    QelColor *ColorOut, bool *ColorOutEvent, QelReal *LineWidthOut, bool *LineWidthOutEvent, QelReal *ScaleOut,
    bool *ScaleOutEvent, QelInteger *RowsOut, bool *RowsOutEvent, QelInteger *ColumnsOut, bool *ColumnsOutEvent)
{
    // Each line touches only its own four parameters, so their order has no effect. With events on
    // Scale and Rows alone, two values are copied and two flags raised. Values are assigned
    // without a retain, so no reference is added here.
    QEL_PASS(Lobes)
    QEL_PASS(Exponent)
    QEL_PASS(ShowThirdEdge)
    QEL_PASS(NoiseSpeed)
    QEL_PASS(NoiseScale)
    QEL_PASS(Color)
    QEL_PASS(LineWidth)
    QEL_PASS(Scale)
    QEL_PASS(Rows)
    QEL_PASS(Columns)
}
}
