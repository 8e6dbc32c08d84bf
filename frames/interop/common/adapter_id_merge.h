#pragma once
// How a new list of the machine's adapters is built on the old one, so that
// an adapter still present keeps its identity object (devices and frame specs
// that refer to it stay valid across an update).
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_adapter_id_set.h"

// A new, empty adapter ID set made through the process's creator for it;
// null when it cannot be made.
CAbstractAdapterIDSetPtr MakeEmptyAdapterIDSet();

// Adds candidate to newSet, or the identity of oldSet that stands for the
// same adapter instead:
//   - skipDuplicates and an adapter of newSet is the same adapter: nothing is
//     added (false);
//   - the first adapter of oldSet that is the same adapter is added in the
//     candidate's place (false);
//   - otherwise the candidate is added (true: the list changed).
// "The same adapter" is the listed identity's IsSameAdapter (candidate).
// oldSet may be null; a null candidate adds nothing (false).
bool MergeAdapterID(CAbstractAdapterIDSet& newSet, CAbstractAdapterIDSet* oldSet,
                    CAbstractAdapterID* candidate, bool skipDuplicates);
