#pragma once
// Adapter identities for tests: a maker, a name and a serial number that
// feeds their hash, as a back-end's identity would feed its own values.
#include <cstdint>
#include <cstring>

#include "base/text/md5_hash.h"
#include "frames/abstract_adapter_id.h"

class CFakeAdapterID : public CAbstractAdapterID {
 public:
  CFakeAdapterID(CAbstractGPUManufacturer maker, const char* name, int32_t serial,
                 bool cpu = false, bool ignoredInTags = false)
      : CAbstractAdapterID(maker, name, nullptr),
        mSerial(serial),
        mCPU(cpu),
        mIgnoredInTags(ignoredInTags) {}

  bool IsCPU() const override { return mCPU; }
  bool IsIgnoredInTagNumbering() const override { return mIgnoredInTags; }
  void UpdateHash(CMD5Hash& hash) const override {
    hash.UpdateInt32(&mSerial);
    hash.UpdateStringBuilder(mName);
  }

  // The hash a reader would have received for this adapter.
  CMD5Hash IdentityHash() const {
    CMD5Hash hash;
    UpdateHash(hash);
    return hash;
  }

 private:
  int32_t mSerial;
  bool mCPU;
  bool mIgnoredInTags;
};
