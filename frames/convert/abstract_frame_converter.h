#pragma once
// The frame converter as the conversion nodes and the hardware processors
// see it: the frames a running step may ask it for. The rest of the converter
// (its trees, stores, processor list and statistics) lives with the converter
// itself.
#include "base/counted_object.h"

class CAbstractFrame;
class CAbstractFrameDevice;
class CAbstractFrameSpec;

class CAbstractFrameConverter : public virtual CCountedObject {
 public:
  // A frame of the converter's own store for spec (on device when given);
  // out is null when there is no store or it gives no frame.
  void GetTempFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec,
                    CAbstractFrameDevice* device = nullptr);
  // A new frame for spec from the converter's device set; null when none.
  void MakeFrame(CCountedPtr<CAbstractFrame>& out, const CAbstractFrameSpec& spec);
};
using CAbstractFrameConverterPtr = CCountedPtr<CAbstractFrameConverter>;
