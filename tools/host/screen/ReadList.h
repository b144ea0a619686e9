#ifndef QUORLIN_HOST_SCREEN_READLIST_H
#define QUORLIN_HOST_SCREEN_READLIST_H

#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/ScreenFile.h"

#include <quorlin/Quorlin.h>

namespace quorlin::host {

/** The driver's descriptions of the variables of one station, for ReCreatReadVarList. */
QList<VarSpec> SpecsFor(const QList<ScreenVar>& vars, int station);

/** Read blocks for the variables of one station, for AddListReadVar, which takes records as
 *  they are: each block fits one request, bit types in read form (address a multiple of 8,
 *  count in 8-point groups), neighbours merged while the span still fits. */
QList<VarItem> BlocksFor(const QList<ScreenVar>& vars, int station, int maxPerRequest);

/** Makes the driver's cyclic read list for a screen, as polling reads it: the variables of
 *  `station` rebuilt by ReCreatReadVarList (which also clears the list), then the blocks of the
 *  other stations, in station order, appended with AddListReadVar. Returns the number of blocks.
 *  SetComInfo must have been called. */
int LoadReadList(const DriverApi& api, const QList<ScreenVar>& vars, int station,
                 int maxPerRequest);

} // namespace quorlin::host

#endif
