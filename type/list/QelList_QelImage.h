// The list of QelImage elements: the generic list (type/list/QelList.h) for this element type.
// The list retains the images it holds and has the images' interprocess form. No locks. Depends
// on the QelImage module.
#pragma once

#include "type/QelImage.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelImage)
QEL_LIST_DECLARE_INTERPROCESS(QelImage)
