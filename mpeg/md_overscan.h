#pragma once
// Overscan control and matte detection: how much of the decoded picture's
// edges the output cuts away (a television picture's overscan), and whether
// the picture carries black bars around narrower content (a 4:3 picture in
// a 16:9 HD frame), in which case the output is cropped to the content's
// aspect ratio. The controller works through a client that supplies the
// picture's facts and the measured black borders and takes the resulting
// overscan with the output imaging traits. The decoder's content map (one
// bit per macroblock, set for content) is the measurement source.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "media/video_emitter.h"

class MDOverscanController;

// Measured black borders in macroblocks, and the measuring parameters the
// controller asks for.
struct MDContentBorders {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t edge = 1;
  int32_t skip = 1;
  uint8_t tolerant = 1;
};

// Stream kinds the controller tells apart.
constexpr int32_t kMDStreamKindBroadcast = 1;
constexpr int32_t kMDStreamKindSmall = 3;

struct MDOverscanPictureInfo {
  int32_t frameRateCode = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t aspectCode = 0;  // aspect_ratio_information
  int32_t streamKind = 0;
  double pelAspectRatio = 1.0;  // height / width of one pel
  double pictureRatio = 0.0;    // height / width of the displayed picture
  uint8_t noOverscan = 0;
};

// What the controller works through; every operation is empty or false
// here.
class MDOverscanClient {
 public:
  virtual ~MDOverscanClient();
  virtual void Attach(MDOverscanController* controller);
  virtual void EnableContentMapping(bool on);
  virtual void MeasureBorders(MDContentBorders* borders);
  virtual void MeasurementTaken();
  virtual bool GetPictureInfo(MDOverscanPictureInfo* info);
  virtual void GetOutputImagingTraits(CPreImageTraits* traits);
  virtual void SetOutputImagingTraits(const CPreImageTraits& traits);
};

struct MDOverscanOptions {
  uint8_t enabled = 0;  // base overscan on
  int32_t aspectMode = 0;
  double fixedRatio = 0.0;
};
// Aspect modes: matte detection, a fixed ratio; any other value keeps the
// picture's ratio.
constexpr int32_t kMDAspectAutomatic = 1;
constexpr int32_t kMDAspectFixed = 2;

// One side's history of border measurements: borders shrink at once and
// grow only after a steady run of the history length.
struct MDSideHistory {
  int32_t length = 0;
  int32_t last = 0;
  int32_t stable = 0;
  int32_t run = 0;
  int32_t count = 0;

  void Add(int32_t measurement);
  void Reset() { last = stable = run = count = 0; }
};

class MDOverscanController {
 public:
  // The bars of one matte kind, in macroblocks, and the content ratio
  // (height / width) they stand for.
  class StandardMatteMode {
   public:
    StandardMatteMode(MDOverscanController* owner, const CCountedPtr<CRelayLogger>& logger, int32_t minSide,
                      int32_t maxSide, int32_t minTopBottom, int32_t maxTopBottom, double ratio);
    // One test of the stable borders: the mode's ratio while it is active,
    // else fallback.
    double Test(bool candidate, double fallback);
    void Reset();
    bool IsActive() const { return mActive != 0; }

   private:
    MDOverscanController* mOwner;
    CCountedPtr<CRelayLogger> mLogger;
    int32_t mMinSide, mMaxSide, mMinTopBottom, mMaxTopBottom;
    double mRatio;
    int32_t mTests = 0;
    int32_t mCandidates = 0;
    uint8_t mActive = 0;
  };

  // Attaches itself to client, enables content mapping on it and updates.
  MDOverscanController(MDOverscanClient* client, uint8_t off, const MDOverscanOptions& options,
                       int32_t historyLength, const CCountedPtr<CRelayLogger>& logger);
  // Disables content mapping and detaches.
  ~MDOverscanController();
  MDOverscanController(const MDOverscanController&) = delete;
  MDOverscanController& operator=(const MDOverscanController&) = delete;

  void SetOff(uint8_t off);
  uint8_t GetOff() const { return mOff; }
  void SetOptions(const MDOverscanOptions& options);
  const MDOverscanOptions& GetOptions() const { return mOptions; }

  void UpdateIfInvalid();
  void Invalidate() { mValid = 0; }
  // Starts the detection over.
  void Reset();
  // Feeds one measurement into the four side histories.
  void SetBorders(int32_t left, int32_t top, int32_t right, int32_t bottom);

  // Decides the target overscan from the picture facts and the borders.
  void Update();
  // Applies the target to the output imaging traits of a reference picture.
  void OnReferencePicture();
  // Measures the content map's borders, feeds them, and updates.
  void TestContentMap();

  double GetHorizontalTarget() const { return mTargetHorizontal; }
  double GetVerticalTarget() const { return mTargetVertical; }
  bool IsValid() const { return mValid != 0; }
  int32_t GetAppliedCount() const { return mAppliedCount; }
  const MDSideHistory& GetSide(int32_t i) const { return mSides[i]; }
  const StandardMatteMode& GetMode(int32_t i) const { return mModes[i]; }

  // Modes in the order built.
  static constexpr int32_t kLetterbox = 0;
  static constexpr int32_t kSideBars1080 = 1;
  static constexpr int32_t kSideBars720 = 2;

 private:
  MDSideHistory mSides[4];  // left, top, right, bottom
  MDOverscanClient* mClient;
  CCountedPtr<CRelayLogger> mLogger;
  uint8_t mOff;
  MDOverscanOptions mOptions;
  StandardMatteMode mModes[3];
  double mTargetHorizontal = 0.0;
  double mTargetVertical = 0.0;
  int32_t mAppliedCount = 0;
  uint8_t mValid = 0;
};

// Black borders of a content map (a clear bit: a black macroblock; bit
// 0x80 >> (a & 7) of byte a >> 3 for macroblock a) of a picture width x
// height luma samples: rows entirely clear (between the edge columns) at the
// top and bottom, and the narrowest clear runs at the row ends of the rows
// between (skip rows inside the top and bottom bars left out). mapBytes
// bounds the map; a map too small for the picture gives all zero.
void MDGetContentBorders(const uint8_t* map, int32_t mapBytes, int32_t width, int32_t height,
                         MDContentBorders* borders);
