// The published-input node class generated for the composition's ten published inputs: each
// input that received an event is copied to its output and gives that output an event.
// Stateless; runs under its node's lock. Depends on the value types.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

#define QEL_PUBLISHED_INPUT_CLASS_PREFIX                                                                               \
    qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_           \
        QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger

extern "C" {
void qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__nodeEvent(
    QelReal Lobes, bool LobesEvent, QelReal Exponent, bool ExponentEvent, QelBoolean ShowThirdEdge,
    bool ShowThirdEdgeEvent, QelReal NoiseSpeed, bool NoiseSpeedEvent, QelReal NoiseScale, bool NoiseScaleEvent,
    QelColor Color, bool ColorEvent, QelReal LineWidth, bool LineWidthEvent, QelReal Scale, bool ScaleEvent,
    QelInteger Rows, bool RowsEvent, QelInteger Columns, bool ColumnsEvent, QelReal *LobesOut, bool *LobesOutEvent,
    QelReal *ExponentOut, bool *ExponentOutEvent, QelBoolean *ShowThirdEdgeOut, bool *ShowThirdEdgeOutEvent,
    QelReal *NoiseSpeedOut, bool *NoiseSpeedOutEvent, QelReal *NoiseScaleOut, bool *NoiseScaleOutEvent,
    QelColor *ColorOut, bool *ColorOutEvent, QelReal *LineWidthOut, bool *LineWidthOutEvent, QelReal *ScaleOut,
    bool *ScaleOutEvent, QelInteger *RowsOut, bool *RowsOutEvent, QelInteger *ColumnsOut, bool *ColumnsOutEvent);
extern const char *
    qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__moduleDetails;
}
