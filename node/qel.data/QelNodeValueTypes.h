// The value types the composition's node classes and port-value functions pass around, each from
// its module's header. No state, no locks; depends on json-c and the type layer's headers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelInteger.h"
#include "type/QelReal.h"
#include "type/QelBoolean.h"
#include "type/QelColor.h"
#include "type/QelCoordinateUnit.h"
#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"
#include "type/QelTransform.h"
#include "type/QelRange.h"
#include "type/QelText.h"

// Graphics and window types: reference-counted handles and two enumerations.
#include "type/QelImage.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"
#include "type/QelRenderedLayers.h"
#include "type/QelWindowDescription.h"
#include "type/QelImageColorDepth.h"
#include "type/QelMultisample.h"
#include "type/list/QelList_QelSceneObject.h"
