// A stand-in for the display-refresh ticker until the window library builds it: it logs once
// that frames are not delivered yet and never calls its trigger. Disappears when the ticker's
// own header exists. No locks; depends on the registry and the log.
#if !__has_include("library/QelDisplayRefresh/QelDisplayRefresh.h")
#include <atomic>
#include <stdlib.h>

#include "node/qel.data/QelNodeValueTypes.h"
#include "support/heap/QelHeap.h"

typedef struct QelDisplayRefreshInternal *QelDisplayRefresh;
struct QelDisplayRefreshInternal {
    int unused;
};

namespace {
std::atomic<bool> logged{false};
}

extern "C" {
QelDisplayRefresh QelDisplayRefresh_make(void *) {
    QelDisplayRefresh ticker = static_cast<QelDisplayRefresh>(calloc(1, sizeof(QelDisplayRefreshInternal)));
    QelRegisterF(ticker, free, __FILE__, __LINE__, __func__, "ticker");
    return ticker;
}
void QelDisplayRefresh_enableTriggers(QelDisplayRefresh, void (*)(QelReal), void (*)(void *, double)) {
    if (!logged.exchange(true)) QEL_LOG("The display-refresh ticker is not built yet; no frames are delivered.");
}
void QelDisplayRefresh_disableTriggers(QelDisplayRefresh) {}
}
#endif
