#include "frames/frame_library_statics.h"

#include "base/objects/recycled_object.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/frame_counters.h"
#include "frames/frame_results.h"
#include "frames/frame_signatures.h"
#include "frames/memory/memory_conversion_nodes.h"

void InitFrameLibraryStatics() {
  // MemoryBuffer as a mappable kind and the memory conversion steps.
  RegisterMemoryConversionNodes();
  InitAFResultNames();  // facility 0xBF5
  GetFrameCounters();   // "sGlobalFrameCounts_apv"
  // The library's casts and the creators that serve other modules.
  InitFrameSignatureRegistrations();
  // The creators of the completion markers and their tags, so that every
  // module makes them with the main program's implementation.
  TSignatureIDString<CCreatorEntry, CAbstractFrameCompletionMarker,
                     CRecycledCountedObjectStorePtr>::Get();
  TSignatureIDString<CCreatorEntry, CAbstractFrameCompletionMarkerTag,
                     CRecycledCountedObjectStorePtr, CAbstractFrameCompletionMarkerPtr>::Get();
}
