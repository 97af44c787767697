// The list of QelImage elements: the generic list instantiated for this element type.
// The list retains the images it holds; its interprocess form is that of each image.
// No locks. Depends on the QelImage module.
#include "type/list/QelList_QelImage.h"

#include "type/QelImageInterprocess.h"

QEL_LIST_DEFINE_COMPARABLE(QelImage, QelRetain, QelRelease)
QEL_LIST_DEFINE_INTERPROCESS(QelImage)
