#pragma once
// A frame library set that loads missing libraries on demand. The base
// knows only the memory back-end's library; the GPU back-ends derive their
// own loader sets and fall back to this one for memory.
#include "base/logging/relay_logger.h"
#include "frames/abstract_frame_library.h"

class CAbstractLibraryLoaderSet : public CAbstractFrameLibrarySet {
 public:
  explicit CAbstractLibraryLoaderSet(const CRelayLoggerPtr& logger);
  ~CAbstractLibraryLoaderSet() override;

  // The library set's own print form.
  void Print(CStringBuilder& text) override;

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  // A CMemoryBufferLibrary for MemoryBuffer with subtype 2 or less; any other
  // kind logs "Cannot load new frame library of type ..." and answers null.
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override;

 private:
  CRelayLoggerPtr mLogger;
};
using CAbstractLibraryLoaderSetPtr = CCountedPtr<CAbstractLibraryLoaderSet>;
