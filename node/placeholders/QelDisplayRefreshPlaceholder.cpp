// A stand-in for the display-refresh ticker until the window library builds it: it logs once
// that frames are not delivered yet and never calls its trigger. Disappears when the ticker's
// own header exists. No locks; depends on the registry and the log.
#if !__has_include("library/QelDisplayRefresh.h")
#include <atomic>
#include <stdlib.h>

#include "node/qel.data/QelNodeValueTypes.h"
#include "support/heap/QelHeap.h"

typedef struct QelDisplayRefresh_struct *QelDisplayRefresh;
struct QelDisplayRefresh_struct {
    int unused;
};

namespace {
std::atomic<bool> logged{false};
}

extern "C" {
QelDisplayRefresh QelDisplayRefresh_make(void *) {
    QelDisplayRefresh ticker = static_cast<QelDisplayRefresh>(calloc(1, sizeof(QelDisplayRefresh_struct)));
    QelRegisterF(ticker, free, __FILE__, __LINE__, __func__, "ticker");
    return ticker;
}
void QelDisplayRefresh_enableTriggers(QelDisplayRefresh, void (*)(QelReal), void (*)(QelReal, void *)) {
    if (!logged.exchange(true)) QEL_LOG("The display-refresh ticker is not built yet; no frames are delivered.");
}
void QelDisplayRefresh_disableTriggers(QelDisplayRefresh) {}
}
#endif
