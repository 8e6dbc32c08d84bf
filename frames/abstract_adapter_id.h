#pragma once
// Adapter identities: which graphics adapter of the machine (or the CPU, for
// frames in system memory) a frame, device or spec belongs to. An identity
// knows its maker and name, derives a stable 128-bit identifier from the
// machine and the name, and carries a short tag ("NVi", "Int2") once its
// adapter set has numbered it. The back-ends derive their own identities from
// CAbstractAdapterID.
//
// Identities are not locked: they are complete once SetIndexInSet has run,
// which happens before their set is published.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/frame_kinds.h"

class CMD5Hash;
class CAbstractAdapterIDSet;

class CAbstractAdapterID : public virtual CCountedObject {
 public:
  // Copies the maker and the name (null: empty); the short tag starts as the
  // maker's provisional tag and both indices as -1.
  CAbstractAdapterID(CAbstractGPUManufacturer manufacturer, const char* name,
                     const CRelayLoggerPtr& logger);
  ~CAbstractAdapterID() override;

  CAbstractAdapterID(const CAbstractAdapterID&) = delete;
  CAbstractAdapterID& operator=(const CAbstractAdapterID&) = delete;

  // True for the same object, or when both are CPU adapters (there is one
  // CPU). Back-ends add their own identity test.
  virtual bool IsSameAdapter(const CAbstractAdapterID* other) const;
  virtual bool IsCPU() const;
  // True for an adapter that does not count as a same-maker sibling when
  // short tags are numbered; false for every identity of this system.
  virtual bool IsIgnoredInTagNumbering() const;
  virtual CAbstractGPUManufacturer GetManufacturer() const;
  // Appends the name; true when it is not empty.
  virtual bool PrintName(CStringBuilder& text) const;
  // The identifier, words[0] the low and words[1] the high 64 bits: the
  // UUID-shaped digest of the salted machine id, the name and, for the
  // second and later adapters of one name, the same-name index. False for a
  // name-less adapter, whose value (machine and set index) is only a
  // fallback.
  virtual bool GetUUID(uint64_t words[2]) const;
  // "[UnknownAdapter " + PrintFields + "]".
  virtual void Print(CStringBuilder& text) const;
  // Feeds the values that identify the adapter; the base feeds nothing.
  virtual void UpdateHash(CMD5Hash& hash) const;
  // An adapter hashes as its identity, so that a hash read back from a peer
  // or a stored spec finds the same adapter again.
  void UpdateObjectHash(CMD5Hash& hash) const override { UpdateHash(hash); }
  // True when UpdateHash feeds the same bytes for the adapter's whole life,
  // whatever happens to it (an index taken in a set included), so that a
  // digest made over it once stays its digest. Told by the class when it is
  // made; a field, not a call through the class's table, because comparing
  // two frame specs asks it (every frame a camera is sent does).
  bool HasConstantHash() const { return mConstantHash; }
  // Manuf:<maker> Name:"<name>" and then UUID:<0x...> or Hash:<32 digits>.
  virtual void PrintFields(CStringBuilder& text) const;
  // Numbers the adapter in its set and sets the short tag: the maker's tag,
  // followed by the set index when another adapter of the same maker is in
  // the set (always for maker 0).
  virtual void SetIndexInSet(CAbstractAdapterIDSet* set, int32_t setIndex, int32_t sameNameIndex);

  const char* GetName() const { return mName.GetText(); }
  const char* GetShortTag() const { return mShortTag.GetText(); }
  int32_t GetSetIndex() const { return mSetIndex; }
  int32_t GetSameNameIndex() const { return mSameNameIndex; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  // For a class whose UpdateHash feeds the same bytes whatever the instance
  // goes through (HasConstantHash).
  CAbstractAdapterID(CAbstractGPUManufacturer manufacturer, const char* name, const CRelayLoggerPtr& logger,
                     bool constantHash);

  CRelayLoggerPtr mLogger;
  CAbstractGPUManufacturer mManufacturer;
  const bool mConstantHash;
  CStringBuilder mName;
  CStringBuilder mShortTag;
  int32_t mSetIndex = -1;
  int32_t mSameNameIndex = -1;
};

using CAbstractAdapterIDPtr = CCountedPtr<CAbstractAdapterID>;

// A stand-in identity for tests and for specs that need some adapter: two
// dummies are the same adapter when their sequence codes agree.
class CAbstractDummyAdapterID : public virtual CAbstractAdapterID {
 public:
  // Name "<DummyAdapterID>" when none is given; a sequence code of 0 or less
  // takes the next value of a process-wide counter (the first is 1).
  CAbstractDummyAdapterID(const CRelayLoggerPtr& logger, CAbstractGPUManufacturer manufacturer,
                          const char* name, int32_t sequenceCode);

  bool IsSameAdapter(const CAbstractAdapterID* other) const override;
  // "[DummyAdapter " + PrintFields + " SeqCode:<code>]".
  void Print(CStringBuilder& text) const override;

  int32_t GetSequenceCode() const { return mSequenceCode; }

 private:
  int32_t mSequenceCode;
};

// The adapter order of frame specs: -1, 0 or 1. Equal when a and b are the
// same adapter; otherwise by name, then by identity hash, then by address.
// Either may be null (a null identity sorts by name as a null name).
int32_t CompareAdapterIDs(const CAbstractAdapterID* a, const CAbstractAdapterID* b);
