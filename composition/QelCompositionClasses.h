// Every node class entry point the composition calls, gathered from the node packages.
#pragma once

#include "node/QelGraphicsNodeClasses.h"
#include "node/qel.data/QelDataNodes.h"
#include "node/qel.event/QelEventNodes.h"
#include "node/qel.in/QelPublishedInputNode.h"
#include "node/qel.list/QelListNodes.h"
#include "node/qel.math/QelMathNodes.h"
#include "node/qel.out/QelPublishedOutputNode.h"
#include "node/qel.point/QelPointNodes.h"
#include "node/qel.select/QelSelectNodes.h"
#include "node/qel.time/QelTimeSpeedNode.h"
#include "node/qel.transform/QelTransformNodes.h"
