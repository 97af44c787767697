// Company names for the manufacturer ids of display EDID data, from the Plug and Play vendor id
// registry carried in QelPnpIdTable.inc (regenerate it with make-table.py).
// Pure lookup: no state, no locks, any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelPnpId__moduleDetails;

// The company owning the id as stored big-endian in EDID bytes 8 and 9 (bit 15 ignored), or
// the id's three letters when the registry has no entry. A new malloc'd text the caller frees.
char *QelPnpId_getString(uint16_t id);

#ifdef __cplusplus
}
#endif
