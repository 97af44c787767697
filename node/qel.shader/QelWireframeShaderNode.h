// Make Wireframe Shader: the node class's entry point. Depends on the shader, colour and number
// types.
#pragma once

#include "type/QelBoolean.h"
#include "type/QelColor.h"
#include "type/QelReal.h"
#include "type/QelShader.h"

extern "C" {
void qel_shader_make_wireframe__nodeEvent(QelColor frontColor, QelColor backColor, QelReal width, QelReal standoffWidth,
                                          QelBoolean showThirdEdge, QelBoolean uniformWidth, QelShader *shader);
}
