#pragma once
// Frame libraries: the system libraries of a graphics or compute interface
// (Direct3D, DXGI, DXVA2, CUDA, AMF, NVENC) that a frame back-end loads at run
// time by file name, so that the service starts on machines that lack some of
// them. A library resolves entry points by name with a clear split between
// required and optional ones, reports its file's version and unloads the
// module when it loaded it. Back-ends derive their libraries from
// CAbstractFrameLibrary and answer for the frame kinds they serve.
//
// CAbstractFrameLibrarySet is the list of loaded libraries that the frame
// library's statics keep; it finds the library for a frame kind and, in the
// loader sets derived from it, loads it on demand.
//
// Libraries are immutable after construction and may be used from any
// thread; every operation of a set runs under the set's critical section.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/system/library_loader.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "frames/frame_kinds.h"

class CAbstractFrameLibrary : public virtual CCountedObject {
 public:
  // Selects the form that loads a library from an absolute path the caller
  // owns (a library the program or a test built itself), not from the system
  // folder. Never pass a path that came from outside the program.
  enum OwnedPath { kOwnedPath };

  // Loads the system library fileName when load is set (the library then
  // owns the module); otherwise wraps no module. A required library that
  // cannot be loaded logs and throws kResultFileNotFound; an optional one
  // exists without a module. The name is referred to, not copied: creators
  // pass constant texts (null stands for "<Hard-linked library>").
  CAbstractFrameLibrary(const char* fileName, bool load, bool optional,
                        const CRelayLoggerPtr& logger);
  // The same, loading the library at absolutePath, which is also its name and
  // must outlive the library.
  CAbstractFrameLibrary(OwnedPath, const char* absolutePath, bool optional,
                        const CRelayLoggerPtr& logger);
  // Wraps a module that is already loaded (or none); always optional, owned
  // as told, nothing logged. A null name stands for
  // "<Hard-linked externally-loaded library>".
  CAbstractFrameLibrary(const char* name, MxLibraryHandle module, bool owned,
                        const CRelayLoggerPtr& logger);
  // Unloads an owned module and logs it.
  ~CAbstractFrameLibrary() override;

  CAbstractFrameLibrary(const CAbstractFrameLibrary&) = delete;
  CAbstractFrameLibrary& operator=(const CAbstractFrameLibrary&) = delete;

  // Whether the library serves frames of that kind; the base serves
  // ("Abstract", "Default") only.
  virtual bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const;
  // The entry point's address. Without a module: logs, throws
  // kAFNoLookupInHardLinked unless optional, answers null. A missing entry:
  // logs and answers null when optional, else throws
  // kResultCallNotImplemented.
  virtual void* FindFunction(const char* entryName, bool optional) const;
  // "[Library:%p %s%sName:%s]".
  virtual void Print(CStringBuilder& text) const;
  // The version resource of the module's file (of the program's file without
  // a module); kResultFail, with all four 0, when it has none.
  virtual UlqResult GetFileVersion(uint16_t& major, uint16_t& minor, uint16_t& build,
                                   uint16_t& revision) const;

  MxLibraryHandle GetModule() const { return mModule; }
  const char* GetName() const { return mName; }
  bool IsOptional() const { return mOptional; }
  bool IsOwned() const { return mOwned; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  MxLibraryHandle mModule;
  const char* mName;
  CRelayLoggerPtr mLogger;
  bool mOptional;
  bool mOwned;

 private:
  // Logs how the load went; throws for a required library that is missing.
  void ReportLoad();
};

using CAbstractFrameLibraryPtr = CCountedPtr<CAbstractFrameLibrary>;

class CAbstractFrameLibrarySet : public virtual CCountedObject {
 public:
  CAbstractFrameLibrarySet();
  ~CAbstractFrameLibrarySet() override;

  CAbstractFrameLibrarySet(const CAbstractFrameLibrarySet&) = delete;
  CAbstractFrameLibrarySet& operator=(const CAbstractFrameLibrarySet&) = delete;

  // Empty outside 0..count-1.
  virtual CAbstractFrameLibraryPtr GetLibrary(int32_t index);
  // False for none or when the set cannot grow; true when added or already
  // an entry.
  virtual bool AddLibrary(const CAbstractFrameLibraryPtr& library);
  // False when it is not an entry.
  virtual bool RemoveLibrary(const CAbstractFrameLibraryPtr& library);
  // By pointer identity; -1 when absent.
  virtual int32_t IndexOfLibrary(const CAbstractFrameLibrary* library);
  // The first entry that serves the kind; never loads.
  virtual CAbstractFrameLibraryPtr FindLibrary(CAbstractFrameType type,
                                               CAbstractFrameSubtype subtype);
  // The first entry that serves the kind, else one AttemptToLoadNewLibrary
  // loads (still under the lock, so two threads load a kind once), which
  // joins the set; it is answered even when the set cannot grow.
  virtual CAbstractFrameLibraryPtr FindOrLoadLibrary(CAbstractFrameType type,
                                                     CAbstractFrameSubtype subtype);
  // "[" + PrintFields + "]".
  virtual void Print(CStringBuilder& text);

  int32_t GetCount();

 protected:
  // Loads a library for the kind; the base loads nothing. Called with the
  // set's lock held.
  virtual CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                           CAbstractFrameSubtype subtype);
  // Every entry as "<index>:" and its Print, a space between entries.
  virtual void PrintFields(CStringBuilder& text);

 private:
  // The first entry that serves the kind; the lock is held.
  CAbstractFrameLibraryPtr FindLibraryLocked(CAbstractFrameType type,
                                             CAbstractFrameSubtype subtype);
  int32_t IndexOfLibraryLocked(const CAbstractFrameLibrary* library);

  MxCriticalSection mSection;
  TCountedPtrArray<CAbstractFrameLibrary> mLibraries;
};

using CAbstractFrameLibrarySetPtr = CCountedPtr<CAbstractFrameLibrarySet>;
